/*
 * Subscribes to the X pointer's shape changes, reads its picture and place, and paints that
 * picture into a pixel buffer. create() selects the notifications on the root and works out the
 * event code that isShapeChange() compares with. After such an event snapshot() fetches the new
 * picture, which draw() can blend at any position. Motion raises none of these events, so
 * position() has to be asked for it.
 */
#include "app/session/x11/x11_cursor.h"

#include <algorithm>

namespace zelvo {

std::unique_ptr<X11Cursor> X11Cursor::create(X11Connection& connection, std::string* failure) {
  const auto xfixes = connection.extension(X11Extension::xfixes);
  if (!xfixes || !xfixes->atLeast(2, 0)) {
    if (failure) {
      *failure = "the X server has no XFIXES 2";
    }
    return nullptr;
  }
  auto cookie = xcb_xfixes_select_cursor_input_checked(connection.get(), connection.root(),
                                                       XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  // Waiting here brings a refused selection back as this call's failure, not as an error among the
  // later events.
  if (auto error = connection.check(cookie)) {
    if (failure) {
      *failure = "XFIXES cursor input failed: " + error->describe();
    }
    return nullptr;
  }
  // The server assigns extension event codes at run time, so the code is the base plus the offset:
  // with firstEvent 87 and offset 1 it is 88.
  return std::unique_ptr<X11Cursor>(
      new X11Cursor(connection, static_cast<std::uint8_t>(xfixes->firstEvent + XCB_XFIXES_CURSOR_NOTIFY)));
}

X11Cursor::X11Cursor(X11Connection& connection, std::uint8_t notifyEvent)
    : connection_(connection), notifyEvent_(notifyEvent) {}

bool X11Cursor::isShapeChange(const xcb_generic_event_t& event) const {
  // The top bit marks events sent by another client through SendEvent; masked off, 88 and 216 both
  // match code 88.
  return (event.response_type & 0x7f) == notifyEvent_;
}

std::optional<X11Point> X11Cursor::position(std::optional<X11Error>* error) const {
  auto reply =
      connection_.reply(xcb_query_pointer_reply, xcb_query_pointer(connection_.get(), connection_.root()), error);
  // A pointer on another screen is a successful reply, so `error` stays as it was; only a failed
  // request fills it.
  if (!reply || !reply->same_screen) {
    return std::nullopt;
  }
  return X11Point{reply->root_x, reply->root_y};
}

std::optional<X11Cursor::Snapshot> X11Cursor::snapshot(std::optional<X11Error>* error) const {
  auto reply =
      connection_.reply(xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(connection_.get()), error);
  if (!reply) {
    return std::nullopt;
  }
  Snapshot snapshot;
  X11CursorImage& image = snapshot.image;
  image.width = reply->width;
  image.height = reply->height;
  image.hotX = reply->xhot;
  image.hotY = reply->yhot;
  image.serial = reply->cursor_serial;
  // Widened before multiplying, because two 16-bit values promote to int and 65535 * 65535 would
  // overflow it.
  const std::size_t count = std::size_t{image.width} * image.height;
  const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
  // draw() indexes the pixels by width and height without a check of its own, so a reply with too
  // few pixels becomes a 0 x 0 picture. Hot spot, serial and position are still returned.
  if (length < 0 || static_cast<std::size_t>(length) < count) {
    image.width = 0;
    image.height = 0;
  } else {
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    // Copied, since the reply's memory is freed on return.
    image.pixels.assign(pixels, pixels + count);
  }
  snapshot.position = X11Point{reply->x, reply->y};
  return snapshot;
}

void X11Cursor::draw(const X11CursorImage& image, X11Point position, std::uint8_t* bgrx, std::size_t stride, int width,
                     int height, std::int32_t originX, std::int32_t originY) {
  const X11Area area = image.areaAt(position.x, position.y);
  // The cursor's rectangle in image coordinates, clipped to the image.
  const std::int64_t left = std::int64_t{area.x} - originX;
  // Either corner may be negative. With position 102, hot spot 4 and origin 100, left is -2: x0
  // becomes 0 and each row starts at source column 2.
  const std::int64_t top = std::int64_t{area.y} - originY;
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(left + image.width, width);
  // A cursor wholly outside the image gives x1 <= x0 or y1 <= y0, and the loops draw nothing.
  const std::int64_t y1 = std::min<std::int64_t>(top + image.height, height);
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint32_t* source = image.pixels.data() + (y - top) * image.width + (x0 - left);
    std::uint8_t* target = bgrx + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4;
    for (std::int64_t x = x0; x < x1; ++x, ++source, target += 4) {
      const std::uint32_t argb = *source;
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) {
        continue;
      }
      const std::uint32_t keep = 255 - alpha;
      // Premultiplied "over": source + target * (1 - alpha), rounded.
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t source8 = (argb >> (8 * channel)) & 0xff;
        // With alpha 128, source 128 and target 200: keep is 127, (25400 + 127) / 255 is 100, and
        // the result 228. The cap below catches a source channel larger than its alpha, and the
        // fourth target byte is left alone.
        const std::uint32_t blended = source8 + (target[channel] * keep + 127) / 255;
        target[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(blended, 255));
      }
    }
  }
}

}  // namespace zelvo
