#pragma once

#include "app/session/x11/x11_connection.h"

#include <memory>
#include <optional>
#include <string>

// Xlib's display type, named without including Xlib.
struct _XDisplay;

namespace zelvo {

// An Xlib connection whose errors are caught instead of ending the process,
// as Xlib does by default for both protocol errors and a lost connection.
// Xlib's two error handlers are process-wide: the first XlibDisplay installs
// one of each, once, that records what happens on displays opened here and
// hands events of any other display to the handler that was there before.
// Each display is used on one thread; several may live on several threads.
class XlibDisplay {
public:
  // Opens `displayName` (empty: $DISPLAY). Nothing, with the reason in
  // `failure`, when no server answers.
  static std::unique_ptr<XlibDisplay> open(const std::string& displayName, std::string* failure = nullptr);
  ~XlibDisplay();
  XlibDisplay(const XlibDisplay&) = delete;
  XlibDisplay& operator=(const XlibDisplay&) = delete;

  _XDisplay* get() const { return display_; }

  // Waits until the server has handled every request sent so far and returns
  // the first error since the last sync (clearing it), or the loss of the
  // connection, which stays reported.
  std::optional<X11Error> sync();
  bool isLost() const;

private:
  explicit XlibDisplay(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

}  // namespace zelvo
