#pragma once

#include "app/session/x11/x11_connection.h"

#include <xcb/randr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

class XlibDisplay;

// A monitor to define: its name atom and its rectangle of the root.
struct X11MonitorSpec {
  xcb_atom_t name = XCB_ATOM_NONE;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t widthMm = 0;
  std::uint32_t heightMm = 0;
  bool primary = false;
  std::vector<xcb_randr_output_t> outputs;  // none: a monitor of no output
};

// Defines and deletes RandR 1.5 monitors through Xlib, on a connection of
// its own to the same server: libxcb 1.15 encodes SetMonitor wrongly. Every
// call waits for the server and returns its error instead of letting Xlib end
// the process; a lost connection is reported too. Used on one thread.
class X11MonitorWriter {
public:
  static std::unique_ptr<X11MonitorWriter> open(const std::string& displayName, std::string* failure = nullptr);
  ~X11MonitorWriter();
  X11MonitorWriter(const X11MonitorWriter&) = delete;
  X11MonitorWriter& operator=(const X11MonitorWriter&) = delete;

  // Adds the monitor, or replaces the one of the same name.
  std::optional<X11Error> setMonitor(const X11MonitorSpec& monitor);
  std::optional<X11Error> deleteMonitor(xcb_atom_t name);

private:
  explicit X11MonitorWriter(std::unique_ptr<XlibDisplay> xlib);
  std::unique_ptr<XlibDisplay> xlib_;
};

}  // namespace zelvo
