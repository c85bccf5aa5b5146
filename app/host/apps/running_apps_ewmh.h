#pragma once

#include "app/host/apps/running_apps.h"

#include <xcb/xproto.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace zelvo {

class AppCatalog;
struct WindowIdentity;
class X11Connection;

// The running applications of an EWMH window manager, on an X connection of
// their own: the `_NET_CLIENT_LIST` windows grouped by `_NET_WM_PID`
// (windows without a pid are left out), regular when one of them is of
// normal type and not skipped by the task bar, matched to desktop entries
// through the catalog; the frontmost from `_NET_ACTIVE_WINDOW`; bringing
// forward by a `_NET_ACTIVE_WINDOW` request to the window manager.
// `onChanged` follows the root's `PropertyNotify` for the client list and
// the active window. What the catalog matched to a window is kept until the
// installed applications change, and a window icon is looked for among the
// windows of the last snapshot, so that a list built from one snapshot
// reads the window list once. Main thread only (a QSocketNotifier on the
// connection).
class RunningAppsEwmh final : public RunningApps {
public:
  // Nothing without an X server.
  static std::unique_ptr<RunningAppsEwmh> open(AppCatalog& catalog, const std::string& xDisplay = {});
  ~RunningAppsEwmh() override;

  AppSnapshot snapshot() override;
  std::optional<QImage> windowIcon(std::int32_t pid) override;
  bool activate(std::int32_t pid) override;

private:
  struct Atoms;
  struct WindowFacts;
  RunningAppsEwmh(AppCatalog& catalog, std::unique_ptr<X11Connection> connection);

  std::vector<xcb_window_t> windowList(xcb_atom_t property);
  std::vector<WindowFacts> facts(const std::vector<xcb_window_t>& windows);
  // The desktop-file id of a window's application, as the catalog matches it.
  std::optional<std::string> matched(const WindowIdentity& identity);
  // Handles what the server sent; calls onChanged when the list or the
  // focus may have changed.
  void review();
  void reviewSoon();

  AppCatalog& catalog_;
  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<Atoms> atoms_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool reviewPending_ = false;
  // The catalog's matches by (application id, instance, class), for the
  // catalog's generation they were made in; bounded by maxMatches.
  static constexpr std::size_t maxMatches = 4096;
  std::map<std::tuple<std::string, std::string, std::string>, std::optional<std::string>> matches_;
  std::uint64_t matchesGeneration_ = 0;
  // The windows with a pid of the last snapshot, in the list's order.
  std::optional<std::vector<std::pair<xcb_window_t, std::int32_t>>> lastWindows_;
};

}  // namespace zelvo
