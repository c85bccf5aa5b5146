#include "app/host/apps/running_apps_ewmh.h"

#include "app/host/apps/app_catalog.h"
#include "app/session/x11/x11_connection.h"

#include <unistd.h>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace zelvo {

struct RunningAppsEwmh::Atoms {
  xcb_atom_t clientList = XCB_ATOM_NONE;
  xcb_atom_t clientListStacking = XCB_ATOM_NONE;
  xcb_atom_t activeWindow = XCB_ATOM_NONE;
  xcb_atom_t pid = XCB_ATOM_NONE;
  xcb_atom_t windowType = XCB_ATOM_NONE;
  xcb_atom_t windowTypeNormal = XCB_ATOM_NONE;
  xcb_atom_t state = XCB_ATOM_NONE;
  xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
  xcb_atom_t gtkApplicationID = XCB_ATOM_NONE;
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t icon = XCB_ATOM_NONE;
};

struct RunningAppsEwmh::WindowFacts {
  xcb_window_t window = XCB_WINDOW_NONE;
  std::int32_t pid = 0;  // 0: unknown
  bool normal = false;
  WindowIdentity identity;
};

namespace {

using PropertyReply = XcbPtr<xcb_get_property_reply_t>;

template <typename T>
std::vector<T> values(const PropertyReply& reply, std::uint8_t format) {
  if (!reply || reply->format != format) {
    return {};
  }
  const auto* data = static_cast<const T*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get()) / static_cast<int>(sizeof(T));
  return std::vector<T>(data, data + std::max(length, 0));
}

std::string text(const PropertyReply& reply) {
  if (!reply || reply->format != 8) {
    return {};
  }
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  return std::string(data, static_cast<std::size_t>(std::max(length, 0)));
}

// Pictures of width, height and ARGB pixels one after another: the smallest
// at least 64 wide, else the largest.
std::optional<QImage> iconPicture(const std::vector<std::uint32_t>& words) {
  std::size_t best = 0;
  std::uint32_t bestWidth = 0;
  std::uint32_t bestHeight = 0;
  for (std::size_t at = 0; at + 2 <= words.size();) {
    const std::uint32_t width = words[at];
    const std::uint32_t height = words[at + 1];
    if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
        std::uint64_t{width} * height > words.size() - at - 2) {
      break;
    }
    const bool better = bestWidth == 0 || (bestWidth < 64 ? width > bestWidth : width >= 64 && width < bestWidth);
    if (better) {
      best = at;
      bestWidth = width;
      bestHeight = height;
    }
    at += 2 + std::size_t{width} * height;
  }
  if (bestWidth == 0) {
    return std::nullopt;
  }
  QImage image(static_cast<int>(bestWidth), static_cast<int>(bestHeight), QImage::Format_ARGB32);
  for (std::uint32_t y = 0; y < bestHeight; ++y) {
    std::memcpy(image.scanLine(static_cast<int>(y)), &words[best + 2 + std::size_t{y} * bestWidth],
                bestWidth * sizeof(std::uint32_t));
  }
  return image;
}

}  // namespace

std::unique_ptr<RunningAppsEwmh> RunningAppsEwmh::open(AppCatalog& catalog, const std::string& xDisplay) {
  auto connection = X11Connection::open(xDisplay);
  if (!connection) {
    return nullptr;
  }
  return std::unique_ptr<RunningAppsEwmh>(new RunningAppsEwmh(catalog, std::move(connection)));
}

RunningAppsEwmh::RunningAppsEwmh(AppCatalog& catalog, std::unique_ptr<X11Connection> connection)
    : catalog_(catalog), connection_(std::move(connection)), atoms_(std::make_unique<Atoms>()) {
  auto& c = *connection_;
  atoms_->clientList = c.internAtom("_NET_CLIENT_LIST");
  atoms_->clientListStacking = c.internAtom("_NET_CLIENT_LIST_STACKING");
  atoms_->activeWindow = c.internAtom("_NET_ACTIVE_WINDOW");
  atoms_->pid = c.internAtom("_NET_WM_PID");
  atoms_->windowType = c.internAtom("_NET_WM_WINDOW_TYPE");
  atoms_->windowTypeNormal = c.internAtom("_NET_WM_WINDOW_TYPE_NORMAL");
  atoms_->state = c.internAtom("_NET_WM_STATE");
  atoms_->skipTaskbar = c.internAtom("_NET_WM_STATE_SKIP_TASKBAR");
  atoms_->gtkApplicationID = c.internAtom("_GTK_APPLICATION_ID");
  atoms_->utf8String = c.internAtom("UTF8_STRING");
  atoms_->icon = c.internAtom("_NET_WM_ICON");

  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  c.discard(xcb_change_window_attributes_checked(c.get(), c.root(), XCB_CW_EVENT_MASK, &mask));
  c.flush();
  notifier_ = std::make_unique<QSocketNotifier>(c.fileDescriptor(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { review(); });
}

RunningAppsEwmh::~RunningAppsEwmh() = default;

void RunningAppsEwmh::review() {
  reviewPending_ = false;
  bool changed = false;
  while (auto event = connection_->pollEvent()) {
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      changed = changed || notify->atom == atoms_->clientList || notify->atom == atoms_->activeWindow;
    }
  }
  if (!changed || connection_->isBroken()) {
    return;
  }
  if (auto handler = onChanged) {
    handler();
  }
  // The handler may read the list; events read along with its replies wait
  // for the next turn of the event loop, so that a window manager changing
  // things as fast as they are read never holds the main thread.
  reviewSoon();
}

void RunningAppsEwmh::reviewSoon() {
  // Replies may have brought events into XCB's queue that the socket will
  // not signal again.
  if (!reviewPending_) {
    reviewPending_ = true;
    QTimer::singleShot(0, notifier_.get(), [this] { review(); });
  }
}

std::vector<xcb_window_t> RunningAppsEwmh::windowList(xcb_atom_t property) {
  auto& c = *connection_;
  auto reply =
      c.reply(xcb_get_property_reply, xcb_get_property(c.get(), 0, c.root(), property, XCB_ATOM_WINDOW, 0, 65536));
  return values<xcb_window_t>(reply, 32);
}

std::vector<RunningAppsEwmh::WindowFacts> RunningAppsEwmh::facts(const std::vector<xcb_window_t>& windows) {
  auto& c = *connection_;
  struct Cookies {
    xcb_get_property_cookie_t pid, type, state, wmClass, applicationID;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (auto window : windows) {
    cookies.push_back({
        xcb_get_property(c.get(), 0, window, atoms_->pid, XCB_ATOM_CARDINAL, 0, 1),
        xcb_get_property(c.get(), 0, window, atoms_->windowType, XCB_ATOM_ATOM, 0, 64),
        xcb_get_property(c.get(), 0, window, atoms_->state, XCB_ATOM_ATOM, 0, 64),
        xcb_get_property(c.get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        xcb_get_property(c.get(), 0, window, atoms_->gtkApplicationID, atoms_->utf8String, 0, 256),
    });
  }
  std::vector<WindowFacts> result;
  result.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    WindowFacts facts;
    facts.window = windows[i];
    auto pid = values<std::uint32_t>(c.reply(xcb_get_property_reply, cookies[i].pid), 32);
    if (!pid.empty() && pid[0] > 0 && pid[0] <= 0x7fffffff) {
      facts.pid = static_cast<std::int32_t>(pid[0]);
    }
    auto types = values<xcb_atom_t>(c.reply(xcb_get_property_reply, cookies[i].type), 32);
    auto states = values<xcb_atom_t>(c.reply(xcb_get_property_reply, cookies[i].state), 32);
    const bool typedNormal =
        types.empty() || std::find(types.begin(), types.end(), atoms_->windowTypeNormal) != types.end();
    const bool skipped = std::find(states.begin(), states.end(), atoms_->skipTaskbar) != states.end();
    facts.normal = typedNormal && !skipped;
    const std::string wmClass = text(c.reply(xcb_get_property_reply, cookies[i].wmClass));
    const auto split = wmClass.find('\0');
    facts.identity.instance = wmClass.substr(0, split);
    if (split != std::string::npos) {
      const auto rest = wmClass.substr(split + 1);
      facts.identity.className = rest.substr(0, rest.find('\0'));
    }
    facts.identity.applicationID = text(c.reply(xcb_get_property_reply, cookies[i].applicationID));
    result.push_back(std::move(facts));
  }
  return result;
}

std::optional<std::string> RunningAppsEwmh::matched(const WindowIdentity& identity) {
  if (matchesGeneration_ != catalog_.generation() || matches_.size() >= maxMatches) {
    matches_.clear();
    matchesGeneration_ = catalog_.generation();
  }
  const auto key = std::make_tuple(identity.applicationID, identity.instance, identity.className);
  auto match = matches_.find(key);
  if (match == matches_.end()) {
    match = matches_.emplace(key, catalog_.match(identity)).first;
  }
  return match->second;
}

AppSnapshot RunningAppsEwmh::snapshot() {
  AppSnapshot snapshot;
  snapshot.ownPID = static_cast<std::int32_t>(::getpid());
  const auto windows = facts(windowList(atoms_->clientList));

  lastWindows_.emplace();
  for (const auto& window : windows) {
    if (window.pid == 0) {
      continue;
    }
    lastWindows_->emplace_back(window.window, window.pid);
    auto process = std::find_if(snapshot.processes.begin(), snapshot.processes.end(),
                                [&](const RunningProcess& known) { return known.pid == window.pid; });
    if (process == snapshot.processes.end()) {
      snapshot.processes.push_back({window.pid, {}, {}, {}, false});
      process = std::prev(snapshot.processes.end());
    }
    process->regular = process->regular || window.normal;
    if (!process->bundleID) {
      if (auto id = matched(window.identity)) {
        if (auto entry = catalog_.find(*id)) {
          process->bundleID = id;
          process->bundlePath = entry->path;
          process->name = entry->name;
        }
      }
    }
    if (process->name.empty()) {
      process->name = window.identity.className;
    }
  }

  auto& c = *connection_;
  auto active =
      values<xcb_window_t>(c.reply(xcb_get_property_reply,
                                   xcb_get_property(c.get(), 0, c.root(), atoms_->activeWindow, XCB_ATOM_WINDOW, 0, 1)),
                           32);
  if (!active.empty()) {
    for (const auto& window : windows) {
      if (window.window == active[0] && window.pid != 0) {
        snapshot.frontPID = window.pid;
      }
    }
  }
  reviewSoon();
  return snapshot;
}

std::optional<QImage> RunningAppsEwmh::windowIcon(std::int32_t pid) {
  auto& c = *connection_;
  if (!lastWindows_) {
    snapshot();
  }
  // All of the process's windows are asked at once; the first with a
  // picture gives it.
  std::vector<xcb_get_property_cookie_t> cookies;
  for (const auto& [window, owner] : *lastWindows_) {
    if (owner == pid) {
      // At most 1 MiB of icon data per window.
      cookies.push_back(xcb_get_property(c.get(), 0, window, atoms_->icon, XCB_ATOM_CARDINAL, 0, 262144));
    }
  }
  std::optional<QImage> found;
  for (const auto& cookie : cookies) {
    if (found) {
      xcb_discard_reply(c.get(), cookie.sequence);
      continue;
    }
    found = iconPicture(values<std::uint32_t>(c.reply(xcb_get_property_reply, cookie), 32));
  }
  reviewSoon();
  return found;
}

bool RunningAppsEwmh::activate(std::int32_t pid) {
  auto& c = *connection_;
  const auto windows = facts(windowList(atoms_->clientList));
  auto stacking = windowList(atoms_->clientListStacking);  // bottom to top
  xcb_window_t target = XCB_WINDOW_NONE;
  for (const auto& window : windows) {
    if (window.pid == pid && window.normal) {
      target = window.window;  // the last listed, unless the stacking says otherwise
    }
  }
  for (auto window : stacking) {
    auto known = std::find_if(windows.begin(), windows.end(), [&](const WindowFacts& facts) {
      return facts.window == window && facts.pid == pid && facts.normal;
    });
    if (known != windows.end()) {
      target = window;
    }
  }
  reviewSoon();
  if (target == XCB_WINDOW_NONE) {
    return false;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = target;
  event.type = atoms_->activeWindow;
  event.data.data32[0] = 2;  // from a pager: the request of the user
  event.data.data32[1] = XCB_CURRENT_TIME;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  return !c.check(xcb_send_event_checked(c.get(), 0, c.root(), mask, reinterpret_cast<const char*>(&event)));
}

}  // namespace zelvo
