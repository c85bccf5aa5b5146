#include "bench/requests/primed_desktop.h"

#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_monitor_writer.h"
#include "app/session/x11/x11_monitors.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace zelvo::bench {
namespace {

constexpr auto patience = std::chrono::seconds(20);

template <typename Done>
bool waitFor(Done done) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void setProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                 std::uint32_t count, const void* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
}

// The windows the window manager lists.
std::vector<xcb_window_t> clientList(X11Connection& connection) {
  const xcb_atom_t list = connection.internAtom("_NET_CLIENT_LIST");
  auto reply = connection.reply(
      xcb_get_property_reply, xcb_get_property(connection.get(), 0, connection.root(), list, XCB_ATOM_WINDOW, 0, 4096));
  if (!reply || reply->format != 32) return {};
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  return {windows, windows + xcb_get_property_value_length(reply.get()) / 4};
}

}  // namespace

int PrimedDesktop::runWindow() {
  auto connection = X11Connection::open({});
  if (!connection) return 1;
  auto& x = *connection;
  xcb_connection_t* c = x.get();
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t background = 0x336699;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 40, 40, 640, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    x.screen().root_visual, XCB_CW_BACK_PIXEL, &background);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  setProperty(c, window, x.internAtom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const char wmClass[] = "benchapp\0BenchApp";
  setProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
  const char name[] = "Bench App";
  setProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof name - 1, name);
  const xcb_atom_t normal = x.internAtom("_NET_WM_WINDOW_TYPE_NORMAL");
  setProperty(c, window, x.internAtom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &normal);
  xcb_map_window(c, window);
  x.flush();
  // Until the server goes (or the bench ends it).
  while (auto event = xcb_wait_for_event(c)) {
    std::free(event);
  }
  return 0;
}

bool PrimedDesktop::start(const std::string& self) {
  auditLog_ = folder_.path() / "xvfb.log";
  server_ = std::make_unique<testing::XvfbProcess>(std::vector<std::string>{"-screen", "0", "4096x2304x24"}, auditLog_);
  if (!server_->running()) {
    std::fprintf(stderr, "bench_requests: no X server\n");
    return false;
  }
  display_ = server_->display();
  setenv("DISPLAY", display_.c_str(), 1);
  // Its only mode is its largest size: a usual one leaves room to grow.
  const testing::ChildProcess::Environment environment{{"DISPLAY", display_}};
  if (!testing::ChildProcess::run(
          {"xrandr", "--newmode", "1920x1080", "148.5", "1920", "2008", "2052", "2200", "1080", "1084", "1089", "1125"},
          environment) ||
      !testing::ChildProcess::run({"xrandr", "--addmode", "screen", "1920x1080"}, environment) ||
      !testing::ChildProcess::run(
          {"xrandr", "--output", "screen", "--mode", "1920x1080", "--primary", "--fb", "1920x1080"}, environment)) {
    std::fprintf(stderr, "bench_requests: xrandr could not set the screen up\n");
    return false;
  }
  connection_ = testing::connectTo(display_);
  if (!connection_) {
    std::fprintf(stderr, "bench_requests: no connection to %s\n", display_.c_str());
    return false;
  }
  guard_ = std::make_unique<testing::ScreenStateGuard>(*connection_);
  if (!defineMonitors()) {
    std::fprintf(stderr, "bench_requests: the two monitors could not be defined\n");
    return false;
  }
  if (!startWindowManager()) {
    std::fprintf(stderr, "bench_requests: openbox did not start\n");
    return false;
  }
  if (!installApplication(self)) {
    std::fprintf(stderr, "bench_requests: the application's windows did not show\n");
    return false;
  }
  // Another program owns the clipboard.
  const auto text = folder_.path() / "clipboard.txt";
  std::ofstream(text) << "owned by another program";
  clipboardOwner_ = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", "-i", text.string()}, environment);
  const xcb_atom_t clipboard = connection_->internAtom("CLIPBOARD");
  if (!waitFor([&] {
        auto owner =
            connection_->reply(xcb_get_selection_owner_reply, xcb_get_selection_owner(connection_->get(), clipboard));
        return owner && owner->owner != XCB_NONE;
      })) {
    std::fprintf(stderr, "bench_requests: xclip did not take the clipboard\n");
    return false;
  }
  return true;
}

PrimedDesktop::~PrimedDesktop() {
  clipboardOwner_.reset();
  windows_.clear();
  windowManager_.reset();
  guard_.reset();
  connection_.reset();
  server_.reset();
}

bool PrimedDesktop::defineMonitors() {
  auto writer = X11MonitorWriter::open(display_);
  auto monitors = queryMonitors(*connection_);
  if (!writer || !monitors || monitors->size() != 1) return false;
  const DisplayInfo whole = displayInfo(monitors->front());
  X11MonitorSpec right;
  right.name = connection_->internAtom("bench right half");
  right.x = static_cast<std::int32_t>(whole.bounds.width / 2);
  right.width = static_cast<std::uint32_t>(whole.bounds.width / 2);
  right.height = static_cast<std::uint32_t>(whole.bounds.height);
  right.widthMm = 254;
  right.heightMm = 286;
  if (writer->setMonitor(right)) return false;
  monitors = queryMonitors(*connection_);
  if (!monitors) return false;
  monitors_ = displayInfos(*monitors);
  return monitors_.size() == 2;
}

bool PrimedDesktop::startWindowManager() {
  const auto config = folder_.path() / "rc.xml";
  std::ofstream(config) << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <desktops><number>4</number><firstdesk>1</firstdesk></desktops>
</openbox_config>
)";
  // Openbox runs the startup command once it handles requests.
  const auto ready = folder_.path() / "openbox-ready";
  windowManager_ = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{"openbox", "--sm-disable", "--config-file", config.string(), "--startup",
                               "touch " + ready.string()},
      testing::ChildProcess::Environment{{"DISPLAY", display_}});
  return windowManager_->pid() > 0 && waitFor([&] { return std::filesystem::exists(ready); });
}

bool PrimedDesktop::installApplication(const std::string& self) {
  // The application is this program as a window; its icon is a themed one
  // that no theme has, the costliest to look for.
  const auto data = folder_.path() / "share";
  std::filesystem::create_directories(data / "applications");
  std::ofstream(data / "applications" / (std::string(appID) + ".desktop"))
      << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Bench App\n"
      << "Exec=" << self << " " << windowArgument << "\n"
      << "Icon=bench-app-missing-icon\n"
      << "StartupWMClass=BenchApp\n";
  setenv("XDG_DATA_DIRS", data.c_str(), 1);
  for (int i = 0; i < windowCount; ++i) {
    windows_.push_back(std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{self, windowArgument}, testing::ChildProcess::Environment{{"DISPLAY", display_}}));
  }
  return waitFor([&] { return clientList(*connection_).size() >= static_cast<std::size_t>(windowCount); });
}

std::vector<std::int32_t> PrimedDesktop::windowPIDs() const {
  std::vector<std::int32_t> pids;
  for (const auto& window : windows_) {
    pids.push_back(static_cast<std::int32_t>(window->pid()));
  }
  return pids;
}

}  // namespace zelvo::bench
