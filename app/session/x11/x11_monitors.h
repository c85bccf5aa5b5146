#pragma once

#include "app/session/x11/x11_connection.h"
#include "core/protocol/display_info.h"

#include <xcb/randr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// One RandR 1.5 monitor: a rectangle of the root window that the desktop
// treats as a screen. Its name atom is the display's identifier. On a server
// without RandR 1.5 the whole root window stands in as the one monitor
// (`wholeScreen`), identified by the root's window id.
struct X11Monitor {
  xcb_atom_t name = XCB_ATOM_NONE;
  std::string label;  // the name atom's text; "Screen" for the whole screen
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t widthMm = 0;
  std::uint32_t heightMm = 0;
  bool primary = false;    // shows the primary output
  bool automatic = false;  // made by the server for an output
  bool wholeScreen = false;
  std::vector<xcb_randr_output_t> outputs;

  friend bool operator==(const X11Monitor&, const X11Monitor&) = default;
};

// The active monitors, in the server's order. Nothing when the server has no
// RandR 1.5 or the query fails.
std::optional<std::vector<X11Monitor>> queryMonitors(X11Connection& connection);

// What can be shared: the RandR 1.5 monitors or, on a server without RandR
// 1.5, the root window at its present size as the one monitor. Nothing only
// when the query fails (the connection went away).
std::optional<std::vector<X11Monitor>> queryShareableMonitors(X11Connection& connection);

// The root window as one monitor, labelled "Screen" (or "Screen 2"... when
// the server has several screens); nothing when its size cannot be read.
std::optional<X11Monitor> rootMonitor(X11Connection& connection);

// The monitor with that name atom, if listed.
std::optional<X11Monitor> findMonitor(const std::vector<X11Monitor>& monitors, std::uint32_t id);

// Points are pixels: bounds and pixel size are the monitor's rectangle.
DisplayInfo displayInfo(const X11Monitor& monitor);
std::vector<DisplayInfo> displayInfos(const std::vector<X11Monitor>& monitors);

// The primary output's monitor, else the first; nothing for no monitors.
std::optional<std::uint32_t> mainDisplayId(const std::vector<X11Monitor>& monitors);

}  // namespace zelvo
