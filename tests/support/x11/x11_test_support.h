#pragma once

#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_damage.h"
#include "app/session/x11/x11_monitors.h"

#include <xcb/randr.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::testing {

// A connection to the test X server ($DISPLAY), or to `display`.
std::unique_ptr<X11Connection> connectTo(const std::string& display = {});

// A display name that no server answers on.
std::string unusedDisplay();

// Waits until the server has handled everything sent on the connection.
void roundTrip(X11Connection& connection);

// Polls `done` until it holds or `limit` passes; the result is its last value.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A plain window without a frame, painted with solid colours (0xRRGGBB).
class TestWindow {
public:
  TestWindow(X11Connection& connection, X11Area area, std::uint32_t background);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Fills a rectangle given in window coordinates and waits until it shows.
  void fill(X11Area area, std::uint32_t rgb);

private:
  X11Connection& connection_;
  xcb_window_t window_;
  xcb_gcontext_t gc_;
};

void warpPointer(X11Connection& connection, std::int16_t x, std::int16_t y);

// The screen's RandR configuration: framebuffer size, every CRTC, and the
// monitors that clients defined.
struct CrtcState {
  xcb_randr_crtc_t crtc = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  xcb_randr_mode_t mode = 0;
  std::uint16_t rotation = 0;
  std::vector<xcb_randr_output_t> outputs;
  friend bool operator==(const CrtcState&, const CrtcState&) = default;
};
struct ScreenState {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<CrtcState> crtcs;
  std::vector<X11Monitor> monitors;  // all active monitors
};
ScreenState readScreenState(X11Connection& connection);

// Puts the CRTCs back, deletes monitors that were not there and restores
// the framebuffer size; the shared server is left as the test found it.
void restoreScreenState(X11Connection& connection, const ScreenState& state);

// Sets one CRTC (same mode and outputs) to a new origin; false on error.
bool moveCrtc(X11Connection& connection, const CrtcState& crtc, std::int16_t x, std::int16_t y);
bool setScreenSize(X11Connection& connection, std::uint16_t width, std::uint16_t height);

class ScreenStateGuard {
public:
  explicit ScreenStateGuard(X11Connection& connection) : connection_(connection), saved_(readScreenState(connection)) {}
  ~ScreenStateGuard() { restoreScreenState(connection_, saved_); }
  const ScreenState& saved() const { return saved_; }

private:
  X11Connection& connection_;
  ScreenState saved_;
};

}  // namespace zelvo::testing
