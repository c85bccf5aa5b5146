/*
 * Writes RandR monitor definitions over an Xlib display that the writer owns. open() accepts only
 * a server with RandR 1.5 or later. Each write first turns away a lost display, then issues one
 * request and returns what sync() reports.
 */
#include "app/session/x11/x11_monitor_writer.h"

#include "app/session/x11/xlib_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace zelvo {

std::unique_ptr<X11MonitorWriter> X11MonitorWriter::open(const std::string& displayName, std::string* failure) {
  auto xlib = XlibDisplay::open(displayName, failure);
  if (!xlib) {
    return nullptr;
  }
  Display* display = xlib->get();
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  // The extension has to be found before its version is asked for. 1.4 is refused; 1.5 and 2.0
  // pass.
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) || major < 1 ||
      (major == 1 && minor < 5)) {
    if (failure) {
      *failure = "the X server has no RandR 1.5";
    }
    return nullptr;
  }
  return std::unique_ptr<X11MonitorWriter>(new X11MonitorWriter(std::move(xlib)));
}

X11MonitorWriter::X11MonitorWriter(std::unique_ptr<XlibDisplay> xlib) : xlib_(std::move(xlib)) {}

// Defined here because the header only declares XlibDisplay, and unique_ptr needs the full type to
// delete it.
X11MonitorWriter::~X11MonitorWriter() = default;

std::optional<X11Error> X11MonitorWriter::setMonitor(const X11MonitorSpec& monitor) {
  XlibDisplay& xlib = *xlib_;
  if (xlib.isLost()) {
    return X11Error::lost();
  }
  Display* display = xlib.get();
  // The allocation includes room for the outputs and already sets their count; XRRFreeMonitors
  // releases it on every return path.
  std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> info(
      XRRAllocateMonitor(display, static_cast<int>(monitor.outputs.size())), XRRFreeMonitors);
  if (!info) {
    // No request was sent, so the opcodes stay 0 and only the code is filled in.
    X11Error error;
    error.code = 11;  // BadAlloc
    return error;
  }
  info->name = monitor.name;
  info->primary = monitor.primary ? True : False;
  info->automatic = False;
  info->x = monitor.x;
  info->y = monitor.y;
  info->width = static_cast<int>(monitor.width);
  info->height = static_cast<int>(monitor.height);
  info->mwidth = static_cast<int>(monitor.widthMm);
  info->mheight = static_cast<int>(monitor.heightMm);
  // Copied one by one because Xlib's output ids are unsigned long, wider than XCB's 32-bit ids on
  // 64-bit Linux.
  for (std::size_t i = 0; i < monitor.outputs.size(); ++i) {
    info->outputs[i] = monitor.outputs[i];
  }
  XRRSetMonitor(display, DefaultRootWindow(display), info.get());
  // XRRSetMonitor returns no status; a refusal by the server shows up only through sync().
  return xlib.sync();
}

std::optional<X11Error> X11MonitorWriter::deleteMonitor(xcb_atom_t name) {
  XlibDisplay& xlib = *xlib_;
  if (xlib.isLost()) {
    return X11Error::lost();
  }
  Display* display = xlib.get();
  XRRDeleteMonitor(display, DefaultRootWindow(display), name);
  return xlib.sync();
}

}  // namespace zelvo
