#pragma once

#include "app/session/x11/x11_connection.h"

#include <xcb/randr.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

// One CRTC: the scan-out of a rectangle of the screen to its outputs.
struct RandrCrtc {
  xcb_randr_crtc_t id = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;  // as shown, rotation applied
  std::uint16_t height = 0;
  xcb_randr_mode_t mode = XCB_NONE;
  std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
  std::vector<xcb_randr_output_t> outputs;

  bool enabled() const { return mode != XCB_NONE && !outputs.empty(); }
  friend bool operator==(const RandrCrtc&, const RandrCrtc&) = default;
};

struct RandrSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const RandrSize&, const RandrSize&) = default;
};

// The screen's framebuffer and CRTCs through RandR, on one connection.
// Every change is checked; nothing here ends the process.
class RandrScreen {
public:
  explicit RandrScreen(X11Connection& connection) : connection_(connection) {}

  std::optional<RandrSize> size() const;
  std::optional<RandrSize> maxSize() const;
  // Resizes the framebuffer, keeping the screen's dots per inch.
  std::optional<X11Error> resize(RandrSize size) const;

  // The CRTCs in the server's order, with the timestamp that changes to
  // them must quote.
  struct Layout {
    xcb_timestamp_t configTimestamp = 0;
    std::vector<RandrCrtc> crtcs;
  };
  std::optional<Layout> layout() const;

  // Shows `crtc` (with its mode, rotation and outputs) from a new origin.
  // False when the server refused, for instance because the layout changed
  // since it was read.
  bool moveCrtc(const Layout& layout, const RandrCrtc& crtc, std::int16_t x, std::int16_t y) const;

  // The smallest screen that holds every enabled CRTC.
  static RandrSize extent(const std::vector<RandrCrtc>& crtcs);

  // The enabled CRTCs that show their own picture, in order: a CRTC at the
  // same origin as an earlier one mirrors that one and is left out.
  static std::vector<RandrCrtc> independent(const std::vector<RandrCrtc>& crtcs);

private:
  X11Connection& connection_;
};

}  // namespace zelvo
