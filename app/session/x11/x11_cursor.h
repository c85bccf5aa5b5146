#pragma once

#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_damage.h"

#include <xcb/xfixes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// The pointer's picture as XFIXES hands it out: premultiplied ARGB, one
// 32-bit value per pixel, rows `width` apart, drawn with its hot spot on the
// pointer's position.
struct X11CursorImage {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hotX = 0;
  std::uint16_t hotY = 0;
  std::uint32_t serial = 0;
  std::vector<std::uint32_t> pixels;

  // Where it covers the root when the pointer is at (x, y).
  X11Area areaAt(std::int32_t x, std::int32_t y) const { return X11Area{x - hotX, y - hotY, width, height}; }
};

struct X11Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const X11Point&, const X11Point&) = default;
};

// Follows the pointer on one screen: shape changes arrive as XFIXES events
// (selected on the root), positions are asked for. Used on the thread of its
// connection, which must outlive it.
class X11Cursor {
public:
  static std::unique_ptr<X11Cursor> create(X11Connection& connection, std::string* failure = nullptr);
  X11Cursor(const X11Cursor&) = delete;
  X11Cursor& operator=(const X11Cursor&) = delete;

  // True for this connection's notification that the shown cursor changed.
  bool isShapeChange(const xcb_generic_event_t& event) const;

  // The pointer's position on the root (one small round trip); nothing when
  // it is on another screen or the request failed.
  std::optional<X11Point> position(std::optional<X11Error>* error = nullptr) const;

  // The current picture and the pointer's position.
  struct Snapshot {
    X11CursorImage image;
    X11Point position;
  };
  std::optional<Snapshot> snapshot(std::optional<X11Error>* error = nullptr) const;

  // Blends the picture, with its hot spot at `position` (root coordinates),
  // over a BGRX image that shows the root from (originX, originY); clipped
  // to the image.
  static void draw(const X11CursorImage& image, X11Point position, std::uint8_t* bgrx, std::size_t stride, int width,
                   int height, std::int32_t originX, std::int32_t originY);

private:
  X11Cursor(X11Connection& connection, std::uint8_t notifyEvent);

  X11Connection& connection_;
  std::uint8_t notifyEvent_;
};

}  // namespace zelvo
