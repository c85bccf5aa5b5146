#include "tests/support/x11/x11_test_support.h"

#include "app/session/x11/x11_monitor_writer.h"

#include <unistd.h>

#include <algorithm>

namespace zelvo::testing {

std::unique_ptr<X11Connection> connectTo(const std::string& display) { return X11Connection::open(display); }

std::string unusedDisplay() {
  for (int number = 900; number < 1000; ++number) {
    // Appended rather than concatenated: g++ 12 at -O3 warns wrongly about
    // a literal + std::string.
    std::string socket = "/tmp/.X11-unix/X";
    socket += std::to_string(number);
    if (::access(socket.c_str(), F_OK) != 0) {
      std::string display = ":";
      display += std::to_string(number);
      return display;
    }
  }
  return ":999";
}

void roundTrip(X11Connection& connection) {
  connection.reply(xcb_get_input_focus_reply, xcb_get_input_focus(connection.get()));
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TestWindow::TestWindow(X11Connection& connection, X11Area area, std::uint32_t background)
    : connection_(connection), window_(xcb_generate_id(connection.get())), gc_(xcb_generate_id(connection.get())) {
  const std::uint32_t values[] = {background, 1};
  xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, window_, connection.root(),
                    static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                    static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, connection.screen().root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_create_gc(connection.get(), gc_, window_, 0, nullptr);
  xcb_map_window(connection.get(), window_);
  roundTrip(connection_);
}

TestWindow::~TestWindow() {
  xcb_free_gc(connection_.get(), gc_);
  xcb_destroy_window(connection_.get(), window_);
  roundTrip(connection_);
}

void TestWindow::fill(X11Area area, std::uint32_t rgb) {
  xcb_change_gc(connection_.get(), gc_, XCB_GC_FOREGROUND, &rgb);
  const xcb_rectangle_t rectangle{static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                                  static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height)};
  xcb_poly_fill_rectangle(connection_.get(), window_, gc_, 1, &rectangle);
  roundTrip(connection_);
}

void warpPointer(X11Connection& connection, std::int16_t x, std::int16_t y) {
  xcb_warp_pointer(connection.get(), XCB_NONE, connection.root(), 0, 0, 0, 0, x, y);
  roundTrip(connection);
}

ScreenState readScreenState(X11Connection& connection) {
  ScreenState state;
  auto geometry = connection.reply(xcb_get_geometry_reply, xcb_get_geometry(connection.get(), connection.root()));
  if (geometry) {
    state.width = geometry->width;
    state.height = geometry->height;
  }
  auto resources = connection.reply(xcb_randr_get_screen_resources_current_reply,
                                    xcb_randr_get_screen_resources_current(connection.get(), connection.root()));
  if (resources) {
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
      auto crtc = connection.reply(xcb_randr_get_crtc_info_reply,
                                   xcb_randr_get_crtc_info(connection.get(), crtcs[i], resources->config_timestamp));
      if (!crtc) {
        continue;
      }
      CrtcState saved{crtcs[i], crtc->x, crtc->y, crtc->mode, crtc->rotation, {}};
      const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
      saved.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(crtc.get()));
      state.crtcs.push_back(std::move(saved));
    }
  }
  state.monitors = queryMonitors(connection).value_or(std::vector<X11Monitor>{});
  return state;
}

bool moveCrtc(X11Connection& connection, const CrtcState& crtc, std::int16_t x, std::int16_t y) {
  auto resources = connection.reply(xcb_randr_get_screen_resources_current_reply,
                                    xcb_randr_get_screen_resources_current(connection.get(), connection.root()));
  if (!resources) {
    return false;
  }
  auto reply =
      connection.reply(xcb_randr_set_crtc_config_reply,
                       xcb_randr_set_crtc_config(connection.get(), crtc.crtc, XCB_CURRENT_TIME,
                                                 resources->config_timestamp, x, y, crtc.mode, crtc.rotation,
                                                 static_cast<std::uint32_t>(crtc.outputs.size()), crtc.outputs.data()));
  return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

bool setScreenSize(X11Connection& connection, std::uint16_t width, std::uint16_t height) {
  const xcb_screen_t& screen = connection.screen();
  // Keep the server's dots per inch.
  const auto mmWidth = static_cast<std::uint32_t>(std::max<std::uint64_t>(
      1, std::uint64_t{screen.width_in_millimeters} * width / std::max<std::uint16_t>(screen.width_in_pixels, 1)));
  const auto mmHeight = static_cast<std::uint32_t>(std::max<std::uint64_t>(
      1, std::uint64_t{screen.height_in_millimeters} * height / std::max<std::uint16_t>(screen.height_in_pixels, 1)));
  return !connection.check(
      xcb_randr_set_screen_size_checked(connection.get(), connection.root(), width, height, mmWidth, mmHeight));
}

void restoreScreenState(X11Connection& connection, const ScreenState& state) {
  // Monitors that were not there go first, then the CRTCs, then the size:
  // the framebuffer can only shrink once nothing shows beyond it.
  if (auto monitors = queryMonitors(connection)) {
    auto writer = X11MonitorWriter::open(connection.displayName());
    for (const X11Monitor& monitor : *monitors) {
      const bool known = std::any_of(state.monitors.begin(), state.monitors.end(),
                                     [&](const X11Monitor& saved) { return saved.name == monitor.name; });
      if (!known && !monitor.automatic && writer) {
        writer->deleteMonitor(monitor.name);
      }
    }
  }
  const ScreenState now = readScreenState(connection);
  for (const CrtcState& saved : state.crtcs) {
    auto current = std::find_if(now.crtcs.begin(), now.crtcs.end(),
                                [&](const CrtcState& crtc) { return crtc.crtc == saved.crtc; });
    if (current != now.crtcs.end() && !(*current == saved)) {
      moveCrtc(connection, saved, saved.x, saved.y);
    }
  }
  if (now.width != state.width || now.height != state.height) {
    setScreenSize(connection, state.width, state.height);
  }
  roundTrip(connection);
}

}  // namespace zelvo::testing
