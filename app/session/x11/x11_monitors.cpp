/*
 * Reads an X screen's monitors and converts them to DisplayInfo. queryMonitors() needs RandR 1.5;
 * queryShareableMonitors() puts one monitor covering the whole root in its place when that is
 * missing. The remaining functions work on a list already fetched and make no requests. A
 * monitor's `name` serves as its id throughout: an atom from RandR, or the root window's id for
 * the fallback.
 */
#include "app/session/x11/x11_monitors.h"

#include <algorithm>
#include <string>
#include <utility>

namespace zelvo {

// Nothing means that RandR 1.5 is missing or a request failed; a server that reports no monitors
// gives an empty list instead.
std::optional<std::vector<X11Monitor>> queryMonitors(X11Connection& connection) {
  const auto randr = connection.extension(X11Extension::randr);
  if (!randr || !randr->atLeast(1, 5)) {
    return std::nullopt;
  }
  // Sent before waiting for the monitors, so both answers share one round trip. The final 1 in the
  // next request asks for active monitors only.
  auto primaryCookie = xcb_randr_get_output_primary(connection.get(), connection.root());
  auto answer =
      connection.reply(xcb_randr_get_monitors_reply, xcb_randr_get_monitors(connection.get(), connection.root(), 1));
  auto primary = connection.reply(xcb_randr_get_output_primary_reply, primaryCookie);
  // Tested only after both replies were collected, so a failure of the first does not leave the
  // second waiting in XCB.
  if (!answer || !primary) {
    return std::nullopt;
  }
  std::vector<X11Monitor> monitors;
  std::vector<xcb_get_atom_name_cookie_t> names;
  // Entries vary in length, as each is followed by its own outputs, so the iterator has to step
  // through them.
  for (auto it = xcb_randr_get_monitors_monitors_iterator(answer.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& info = *it.data;
    X11Monitor monitor;
    monitor.name = info.name;
    monitor.x = info.x;
    monitor.y = info.y;
    monitor.width = info.width;
    monitor.height = info.height;
    monitor.widthMm = info.width_in_millimeters;
    monitor.heightMm = info.height_in_millimeters;
    monitor.automatic = info.automatic != 0;
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(it.data);
    monitor.outputs.assign(outputs, outputs + xcb_randr_monitor_info_outputs_length(it.data));
    // Derived from the outputs, not from the reply's own primary flag: a monitor without outputs
    // is never primary here, and none is when the server has no primary output.
    monitor.primary = primary->output != XCB_NONE && std::find(monitor.outputs.begin(), monitor.outputs.end(),
                                                               primary->output) != monitor.outputs.end();
    monitors.push_back(std::move(monitor));
    // All names are asked for at once and read back below: one round trip.
    names.push_back(xcb_get_atom_name(connection.get(), info.name));
  }
  // names[i] was requested for monitors[i], so the two lists must keep the same order. One failed
  // name gives up the whole list.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    auto name = connection.reply(xcb_get_atom_name_reply, names[i]);
    if (!name) {
      return std::nullopt;
    }
    // The name in the reply has no terminating zero, hence the explicit length.
    monitors[i].label.assign(xcb_get_atom_name_name(name.get()),
                             static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
  }
  return monitors;
}

std::optional<std::vector<X11Monitor>> queryShareableMonitors(X11Connection& connection) {
  const auto randr = connection.extension(X11Extension::randr);
  // Only a missing or older RandR leads to the fallback; a query that fails on 1.5 still returns
  // nothing.
  if (!randr || !randr->atLeast(1, 5)) {
    auto root = rootMonitor(connection);
    if (!root) {
      return std::nullopt;
    }
    return std::vector<X11Monitor>{std::move(*root)};
  }
  return queryMonitors(connection);
}

namespace {

// Core X gives a screen no name of its own: "Screen", numbered from 1 when
// the server has several.
std::string screenLabel(const X11Connection& connection) {
  // Screens are told apart by their root window. The second of two gives index 1 and "Screen 2"; a
  // lone screen is plain "Screen".
  int count = 0;
  int index = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); it.rem > 0; xcb_screen_next(&it)) {
    if (it.data->root == connection.root()) {
      index = count;
    }
    ++count;
  }
  return count > 1 ? "Screen " + std::to_string(index + 1) : std::string("Screen");
}

}  // namespace

std::optional<X11Monitor> rootMonitor(X11Connection& connection) {
  // Asked each time: an older RandR may still resize the root.
  const auto geometry = connection.reply(xcb_get_geometry_reply, xcb_get_geometry(connection.get(), connection.root()));
  if (!geometry) {
    return std::nullopt;
  }
  const xcb_screen_t& screen = connection.screen();
  X11Monitor monitor;
  // Stands in for the name atom, so findMonitor() and displayInfo() work on this monitor too. x
  // and y keep their defaults.
  monitor.name = connection.root();
  monitor.label = screenLabel(connection);
  monitor.width = geometry->width;
  monitor.height = geometry->height;
  // The millimetres date from connection setup and, unlike the pixel size above, do not follow a
  // later resize.
  monitor.widthMm = screen.width_in_millimeters;
  monitor.heightMm = screen.height_in_millimeters;
  monitor.primary = true;
  monitor.wholeScreen = true;
  return monitor;
}

// Returns a copy, which stays valid when the list is replaced.
std::optional<X11Monitor> findMonitor(const std::vector<X11Monitor>& monitors, std::uint32_t id) {
  auto found = std::find_if(monitors.begin(), monitors.end(), [id](const X11Monitor& m) { return m.name == id; });
  if (found == monitors.end()) {
    return std::nullopt;
  }
  return *found;
}

DisplayInfo displayInfo(const X11Monitor& monitor) {
  DisplayInfo info;
  info.id = monitor.name;
  info.name = monitor.label;
  // Bounds are in root pixels, so their size equals the pixel size below, with no scale factor.
  info.bounds = Rect{static_cast<double>(monitor.x), static_cast<double>(monitor.y), static_cast<double>(monitor.width),
                     static_cast<double>(monitor.height)};
  info.pixelWidth = monitor.width;
  info.pixelHeight = monitor.height;
  return info;
}

std::vector<DisplayInfo> displayInfos(const std::vector<X11Monitor>& monitors) {
  std::vector<DisplayInfo> infos;
  infos.reserve(monitors.size());
  for (const X11Monitor& monitor : monitors) {
    infos.push_back(displayInfo(monitor));
  }
  return infos;
}

std::optional<std::uint32_t> mainDisplayId(const std::vector<X11Monitor>& monitors) {
  if (monitors.empty()) {
    return std::nullopt;
  }
  // The first primary monitor wins if several contain the primary output; with none, the first in
  // the list is taken.
  auto primary = std::find_if(monitors.begin(), monitors.end(), [](const X11Monitor& m) { return m.primary; });
  return (primary != monitors.end() ? *primary : monitors.front()).name;
}

}  // namespace zelvo
