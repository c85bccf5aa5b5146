#pragma once

#include "app/host/display/display_service.h"
#include "core/session/main_scheduler.h"

#include <memory>
#include <string>

namespace zelvo {

class X11Connection;
class X11DisplayWatcher;

// The displays as RandR 1.5 monitors of the X server, at one pixel per
// point; the main display is the primary output's monitor, else the first.
// A server without RandR 1.5 offers its whole root window as the one display
// (and reports no changes). Queries run on the main thread on a connection
// of their own (made again when it broke); only a server that cannot be
// reached fails them. Changes come from an X11DisplayWatcher on its own
// queue and are posted to the main thread, where onChanged is called. Make
// and destroy it on the main thread.
class DisplayServiceRandr final : public DisplayService {
public:
  DisplayServiceRandr(std::shared_ptr<MainScheduler> main, std::string xDisplay = {});
  ~DisplayServiceRandr() override;

  std::optional<std::vector<DisplayInfo>> displays() override;
  std::uint32_t mainDisplayID() override;

  // False when the watcher could not start (no server or no RandR 1.5).
  bool watching() const { return watcher_ != nullptr; }

private:
  // Shared with the watcher's posts, which outlive nothing: once this is
  // gone they find `alive` false and do nothing.
  struct Liveness;

  X11Connection* connection();

  const std::shared_ptr<MainScheduler> main_;
  const std::string xDisplay_;
  std::unique_ptr<X11Connection> connection_;
  std::shared_ptr<Liveness> liveness_;
  std::shared_ptr<X11DisplayWatcher> watcher_;
};

}  // namespace zelvo
