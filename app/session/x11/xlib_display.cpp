#include "app/session/x11/xlib_display.h"

#include "app/session/x11/x11_opening_lock.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <utility>

namespace zelvo {
namespace {

struct Record {
  // A closed display's address may come back from XOpenDisplay on another
  // thread before its record is gone: the owner tells the two apart.
  const XlibDisplay* owner = nullptr;
  std::optional<X11Error> firstError;
  bool lost = false;
};

// Xlib calls the handlers on the thread that made the failing call; each
// display opened here has its own record.
struct Registry {
  std::mutex lock;
  std::map<Display*, Record> displays;
  XErrorHandler previousError = nullptr;
  XIOErrorHandler previousIOError = nullptr;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

int recordError(Display* display, XErrorEvent* event) {
  Registry& all = registry();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard guard(all.lock);
    auto found = all.displays.find(display);
    if (found != all.displays.end()) {
      if (!found->second.firstError) {
        X11Error error;
        error.code = event->error_code;
        error.majorOpcode = event->request_code;
        error.minorOpcode = event->minor_code;
        error.resource = static_cast<std::uint32_t>(event->resourceid);
        found->second.firstError = error;
      }
      return 0;
    }
    previous = all.previousError;
  }
  return previous ? previous(display, event) : 0;
}

// Returning from here lets Xlib go on to the display's exit hook, which
// returns too; the display is then dead but the process lives.
int recordLoss(Display* display) {
  Registry& all = registry();
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard guard(all.lock);
    auto found = all.displays.find(display);
    if (found != all.displays.end()) {
      found->second.lost = true;
      return 0;
    }
    previous = all.previousIOError;
  }
  return previous ? previous(display) : 0;
}

void stayAlive(Display*, void*) {}

void installHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    all.previousError = XSetErrorHandler(recordError);
    all.previousIOError = XSetIOErrorHandler(recordLoss);
  });
}

}  // namespace

std::unique_ptr<XlibDisplay> XlibDisplay::open(const std::string& displayName, std::string* failure) {
  installHandlersOnce();
  Display* display = nullptr;
  {
    std::lock_guard opening(x11OpeningLock());
    display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  }
  if (!display) {
    if (failure) {
      *failure = "cannot open the X display " + (displayName.empty() ? std::string("$DISPLAY") : displayName);
    }
    return nullptr;
  }
  XSetIOErrorExitHandler(display, stayAlive, nullptr);
  std::unique_ptr<XlibDisplay> owned(new XlibDisplay(display));
  std::lock_guard guard(registry().lock);
  registry().displays[display] = Record{owned.get(), std::nullopt, false};
  return owned;
}

XlibDisplay::~XlibDisplay() {
  // Closing syncs first, which may still fail: the record stays until then.
  XCloseDisplay(display_);
  std::lock_guard guard(registry().lock);
  auto found = registry().displays.find(display_);
  if (found != registry().displays.end() && found->second.owner == this) {
    registry().displays.erase(found);
  }
}

std::optional<X11Error> XlibDisplay::sync() {
  if (!isLost()) {
    XSync(display_, False);
  }
  std::lock_guard guard(registry().lock);
  Record& record = registry().displays[display_];
  if (record.lost) {
    return X11Error::lost();
  }
  return std::exchange(record.firstError, std::nullopt);
}

bool XlibDisplay::isLost() const {
  std::lock_guard guard(registry().lock);
  auto found = registry().displays.find(display_);
  return found != registry().displays.end() && found->second.lost;
}

}  // namespace zelvo
