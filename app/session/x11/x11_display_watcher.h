#pragma once

#include "app/session/x11/x11_monitors.h"
#include "core/protocol/serial_queue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

class X11Connection;

// Tells when the screen's monitors change: a display plugged in or out, a
// mode or position change, a monitor defined or deleted. RandR reports
// output, CRTC and screen changes as events; monitors that clients define
// or delete raise none, so the list is also compared every `pollInterval`.
// `onChange` runs on the watcher's own queue "zelvo.displays" with the new
// list, only when it differs from the last one seen. Make it with start();
// stopping is destroying it (from any thread).
class X11DisplayWatcher : public std::enable_shared_from_this<X11DisplayWatcher> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  using Handler = std::function<void(const std::vector<X11Monitor>& monitors)>;
  static constexpr std::chrono::milliseconds defaultPollInterval{2000};

  // Nothing, with the reason in `failure`, without a server or RandR 1.5.
  static std::shared_ptr<X11DisplayWatcher> start(const std::string& displayName, Handler onChange,
                                                  std::string* failure = nullptr,
                                                  std::chrono::milliseconds pollInterval = defaultPollInterval);

  X11DisplayWatcher(Passkey, std::unique_ptr<X11Connection> connection, Handler onChange,
                    std::vector<X11Monitor> initial, std::chrono::milliseconds pollInterval);
  ~X11DisplayWatcher();
  X11DisplayWatcher(const X11DisplayWatcher&) = delete;
  X11DisplayWatcher& operator=(const X11DisplayWatcher&) = delete;

private:
  struct Socket;
  // On queue_.
  void begin();
  void waitReadable();
  void schedulePoll();
  void review(bool force);

  std::unique_ptr<X11Connection> connection_;
  const Handler onChange_;
  std::vector<X11Monitor> last_;
  const std::chrono::milliseconds pollInterval_;
  std::unique_ptr<Socket> socket_;
  SerialQueue::DelayedWork poll_;
  bool broken_ = false;
  SerialQueue queue_{"zelvo.displays"};
};

}  // namespace zelvo
