/*
 * Reads and changes the X screen's size and its CRTCs through requests on the root window.
 * layout() takes a snapshot whose timestamp moveCrtc() hands back, so that the server can refuse a
 * change based on an outdated layout. The server also refuses a size that would cut off an active
 * CRTC, so the screen has to grow before a CRTC moves outside it, and shrink only afterwards.
 * extent() and independent() only compute on a list of CRTCs and ask the server nothing.
 */
#include "app/session/display/randr_screen.h"

#include <algorithm>

namespace zelvo {

std::optional<RandrSize> RandrScreen::size() const {
  // The setup's screen size is that of connection time; ask again.
  auto geometry = connection_.reply(xcb_get_geometry_reply, xcb_get_geometry(connection_.get(), connection_.root()));
  if (!geometry) {
    return std::nullopt;
  }
  return RandrSize{geometry->width, geometry->height};
}

std::optional<RandrSize> RandrScreen::maxSize() const {
  auto range = connection_.reply(xcb_randr_get_screen_size_range_reply,
                                 xcb_randr_get_screen_size_range(connection_.get(), connection_.root()));
  if (!range) {
    return std::nullopt;
  }
  return RandrSize{range->max_width, range->max_height};
}

std::optional<X11Error> RandrScreen::resize(RandrSize size) const {
  // Pixels and millimetres both come from the connection's setup, so their ratio stays the same
  // however often the screen is resized.
  const xcb_screen_t& screen = connection_.screen();
  auto millimetres = [](std::uint32_t pixels, std::uint32_t referenceMm, std::uint32_t referencePixels) {
    if (referenceMm == 0 || referencePixels == 0) {
      // No physical size known: 96 dots per inch.
      return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(pixels * 25.4 / 96 + 0.5));
    }
    // Adding half the divisor rounds to the nearest: with 508 mm for 1920 pixels, 3840 pixels give
    // 1016 mm. The result is at least 1, even for a tiny size.
    return std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>((std::uint64_t{pixels} * referenceMm + referencePixels / 2) / referencePixels));
  };
  return connection_.check(xcb_randr_set_screen_size_checked(
      connection_.get(), connection_.root(), size.width, size.height,
      millimetres(size.width, screen.width_in_millimeters, screen.width_in_pixels),
      millimetres(size.height, screen.height_in_millimeters, screen.height_in_pixels)));
}

std::optional<RandrScreen::Layout> RandrScreen::layout() const {
  // The "current" request returns what the server already knows, without making it probe the
  // outputs again, which can be slow.
  auto resources = connection_.reply(xcb_randr_get_screen_resources_current_reply,
                                     xcb_randr_get_screen_resources_current(connection_.get(), connection_.root()));
  if (!resources) {
    return std::nullopt;
  }
  Layout layout;
  layout.configTimestamp = resources->config_timestamp;
  const xcb_randr_crtc_t* ids = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  for (int i = 0; i < count; ++i) {
    // All requests go out before the first reply is awaited, so the CRTCs cost about one round
    // trip together rather than one each.
    cookies.push_back(xcb_randr_get_crtc_info(connection_.get(), ids[i], layout.configTimestamp));
  }
  for (int i = 0; i < count; ++i) {
    auto info = connection_.reply(xcb_randr_get_crtc_info_reply, cookies[static_cast<std::size_t>(i)]);
    if (!info) {
      return std::nullopt;
    }
    RandrCrtc crtc;
    crtc.id = ids[i];
    crtc.x = info->x;
    crtc.y = info->y;
    crtc.width = info->width;
    crtc.height = info->height;
    crtc.mode = info->mode;
    crtc.rotation = info->rotation;
    const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info.get());
    // The ids lie inside the reply's memory, which goes with `info`, so they are copied.
    crtc.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info.get()));
    layout.crtcs.push_back(std::move(crtc));
  }
  return layout;
}

// The CRTC's width and height are not sent, as the mode and rotation determine them; a CRTC
// restored from a record without them can be moved too.
bool RandrScreen::moveCrtc(const Layout& layout, const RandrCrtc& crtc, std::int16_t x, std::int16_t y) const {
  auto reply = connection_.reply(
      xcb_randr_set_crtc_config_reply,
      xcb_randr_set_crtc_config(connection_.get(), crtc.id, XCB_CURRENT_TIME, layout.configTimestamp, x, y, crtc.mode,
                                crtc.rotation, static_cast<std::uint32_t>(crtc.outputs.size()), crtc.outputs.data()));
  return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

RandrSize RandrScreen::extent(const std::vector<RandrCrtc>& crtcs) {
  RandrSize size;
  for (const RandrCrtc& crtc : crtcs) {
    if (!crtc.enabled()) {
      continue;
    }
    // The sum is computed as int, so a negative origin works. 1920x1080 at 0,0 beside 1280x1024 at
    // 1920,0 gives 3200x1080; no enabled CRTC gives 0x0.
    size.width = static_cast<std::uint16_t>(std::max<int>(size.width, crtc.x + crtc.width));
    size.height = static_cast<std::uint16_t>(std::max<int>(size.height, crtc.y + crtc.height));
  }
  return size;
}

std::vector<RandrCrtc> RandrScreen::independent(const std::vector<RandrCrtc>& crtcs) {
  std::vector<RandrCrtc> result;
  std::vector<const RandrCrtc*> shown;
  for (const RandrCrtc& crtc : crtcs) {
    if (!crtc.enabled()) {
      continue;
    }
    // Only origins are compared, so a mirror may differ in size. Of CRTCs at 0,0, again 0,0 and
    // 1920,0, the first and third are kept.
    const bool mirrors = std::any_of(shown.begin(), shown.end(),
                                     [&](const RandrCrtc* other) { return other->x == crtc.x && other->y == crtc.y; });
    shown.push_back(&crtc);
    if (!mirrors) {
      result.push_back(crtc);
    }
  }
  return result;
}

}  // namespace zelvo
