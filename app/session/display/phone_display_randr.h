#pragma once

#include "app/session/display/phone_display_record.h"
#include "app/session/display/randr_screen.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

class X11Connection;
class X11MonitorWriter;

// The client's virtual display on X: a RandR 1.5 monitor of no output over
// framebuffer area added to the right of the screen, named as asked, at one
// pixel per point. Exclusive mode points the CRTCs of the other outputs at
// that area, so that every screen shows it, and puts them back afterwards.
// What it changed is recorded on the root window; creating a PhoneDisplay
// undoes what an earlier run left behind. Where the server cannot grow the
// screen or has no RandR 1.5, creation logs "virtual display unavailable"
// and gives nothing. Used only on the main thread.
class PhoneDisplay {
public:
  struct Options {
    std::string xDisplay;  // empty: $DISPLAY
  };

  explicit PhoneDisplay(Options options = {});
  // Leaves exclusive mode and removes the display.
  ~PhoneDisplay();
  PhoneDisplay(const PhoneDisplay&) = delete;
  PhoneDisplay& operator=(const PhoneDisplay&) = delete;

  // Replaces any current display with a new one of width x height points;
  // its identifier (the monitor's name atom), or nothing.
  std::optional<std::uint32_t> create(const std::string& name, int width, int height);
  void setExclusive(bool on);
  // Removes the display (leaving exclusive mode first when it is on).
  void release();

  // The current display's identifier.
  std::optional<std::uint32_t> display() const;
  bool exclusive() const { return exclusive_; }
  // The displays made to show the virtual one, to be restored.
  const std::vector<std::uint32_t>& mirrored() const { return mirrored_; }
  // What the server lists now (the computer's user may have removed the
  // display), asked on this object's own connection while it has one.
  std::vector<std::uint32_t> onlineDisplayIDs() const;

private:
  struct Current {
    std::uint32_t id = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    RandrSize screenWithDisplay;
    PhoneDisplayRecord record;
  };

  bool connect();
  void removeStale();
  bool leaveExclusive();
  void restoreScreen(RandrSize before);

  const Options options_;
  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<X11MonitorWriter> writer_;
  std::optional<Current> current_;
  bool exclusive_ = false;
  std::vector<std::uint32_t> mirrored_;
};

// The identifiers of every listed display (RandR monitor name atoms), in the
// server's order; empty without a server.
std::vector<std::uint32_t> onlineDisplayIDs(const std::string& xDisplay = {});

}  // namespace zelvo
