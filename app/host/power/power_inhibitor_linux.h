#pragma once

#include "app/host/power/power_inhibitor.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

class X11Connection;

// Keeps the display awake through the desktop's screen saver service
// (org.freedesktop.ScreenSaver Inhibit/UnInhibit on the session bus); where
// no such service answers, through the X server's own screen saver
// (MIT-SCREEN-SAVER Suspend, which lasts while this object's connection is
// open). Main thread only, with the Qt application made (the D-Bus calls
// block it for at most `callTimeout`).
class PowerInhibitorLinux final : public PowerInhibitor {
public:
  enum class Backend { none, screenSaverService, x11Suspend };

  static constexpr const char* serviceName = "org.freedesktop.ScreenSaver";
  static constexpr const char* objectPath = "/org/freedesktop/ScreenSaver";
  static constexpr const char* interfaceName = "org.freedesktop.ScreenSaver";

  struct Options {
    std::string xDisplay;  // empty: $DISPLAY
    std::string applicationName = "Zelvo Dudazurer";
    std::chrono::milliseconds callTimeout{1000};
  };

  PowerInhibitorLinux();
  explicit PowerInhibitorLinux(Options options);
  // Releases what is held.
  ~PowerInhibitorLinux() override;

  bool acquire(std::string_view reason) override;
  void release() override;
  bool held() const override { return backend_ != Backend::none; }

  // How the current inhibition is held.
  Backend backend() const { return backend_; }

private:
  bool inhibitThroughService(std::string_view reason);
  bool suspendX11ScreenSaver();

  const Options options_;
  Backend backend_ = Backend::none;
  std::uint32_t cookie_ = 0;
  std::unique_ptr<X11Connection> suspended_;
};

}  // namespace zelvo
