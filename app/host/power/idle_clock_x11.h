#pragma once

#include "app/host/power/idle_clock.h"

#include <memory>
#include <string>

namespace zelvo {

class X11Connection;

// The X server's idle time (MIT-SCREEN-SAVER QueryInfo, the time since the
// last input event of any device, XTEST's included). The connection is made
// at the first call and made again after it broke; nothing without a server
// or the extension. Main thread only.
class IdleClockX11 final : public IdleClock {
public:
  explicit IdleClockX11(std::string xDisplay = {});
  ~IdleClockX11() override;

  std::optional<std::chrono::milliseconds> sinceLastLocalInput() override;

private:
  const std::string xDisplay_;
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace zelvo
