#pragma once

#include "app/session/capture/capture_geometry.h"
#include "app/session/capture/shm_picture_ring.h"
#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_cursor.h"
#include "app/session/x11/x11_damage.h"
#include "app/session/x11/x11_monitors.h"
#include "core/session/capture_stop.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// The X side of capturing one monitor (or, on a server without RandR 1.5,
// the whole root window), on a connection of its own: it knows
// when the picture changed (DAMAGE on the root, the pointer's position and
// the XFIXES cursor shape), notices when the monitor goes away, and grabs the
// monitor's rectangle (or a crop of it) through MIT-SHM with the cursor
// drawn in, as a picture lent straight out of the shared memory. Confined to
// one thread ("zelvo.capture"); its pictures may go anywhere.
class ScreenGrabber {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds monitorCheckInterval{1};

  // Nothing, with the reason in `failure`, when the server cannot be reached,
  // lacks an extension, has an unusual pixel format or does not list the
  // monitor with that name atom.
  static std::unique_ptr<ScreenGrabber> open(const std::string& displayName, std::uint32_t monitorId,
                                             std::string* failure = nullptr);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  struct Poll {
    bool changed = false;                // a new picture is due
    std::optional<CaptureStop> stopped;  // capture cannot go on: why
  };
  // Reads what happened since the last call. RandR events, and at least
  // every monitorCheckInterval, make it look whether the monitor is still
  // listed and where.
  Poll poll(Clock::time_point now);

  // Captures this rectangle of the monitor from now on (nothing: all of it);
  // clamped to the monitor.
  void setCrop(std::optional<PixelRect> crop);
  // The captured rectangle, relative to the monitor.
  PixelRect captureRect() const;
  const X11Monitor& monitor() const { return monitor_; }
  X11Connection& connection() { return *connection_; }

  // Grabs the captured rectangle with the cursor drawn in, at its own size.
  // After an error the next poll reports a change again.
  PixelBufferRef grab(std::optional<X11Error>* error = nullptr);

private:
  ScreenGrabber() = default;
  // Reads the events that have come; what they tell waits in the flags
  // below until acted on.
  void readEvents(bool queuedOnly);
  X11Area captureArea() const;
  // Room to grab the whole monitor at its present size.
  bool ensureImage(std::string* failure);
  void checkMonitor(Poll& result);
  bool followCursor(bool shapeChanged);

  // First, so that the resources below go before it.
  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<ShmPictureRing> pictures_;
  std::unique_ptr<X11Damage> damage_;
  std::unique_ptr<X11Cursor> cursor_;
  // RandR's first event number; nothing on a server without RandR 1.5.
  std::optional<std::uint8_t> randrFirstEvent_;
  std::uint32_t monitorId_ = 0;
  X11Monitor monitor_;
  std::optional<PixelRect> crop_;
  std::optional<X11CursorImage> cursorImage_;
  std::optional<X11Point> pointer_;
  bool dirty_ = true;  // the first poll always asks for a picture
  bool damageToClear_ = false;
  bool shapeChanged_ = false;
  bool screenChanged_ = false;
  Clock::time_point lastMonitorCheck_{};
};

}  // namespace zelvo
