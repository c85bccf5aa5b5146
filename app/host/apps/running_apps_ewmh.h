#pragma once

#include "app/host/apps/running_apps.h"

#include <xcb/xproto.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace zelvo {

class AppCatalog;
class X11Connection;

// The running applications of an EWMH window manager, on an X connection of
// their own: the `_NET_CLIENT_LIST` windows grouped by `_NET_WM_PID`
// (windows without a pid are left out), regular when one of them is of
// normal type and not skipped by the task bar, matched to desktop entries
// through the catalog; the frontmost from `_NET_ACTIVE_WINDOW`; bringing
// forward by a `_NET_ACTIVE_WINDOW` request to the window manager.
// `onChanged` follows the root's `PropertyNotify` for the client list and
// the active window. Main thread only (a QSocketNotifier on the connection).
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
  // Handles what the server sent; calls onChanged when the list or the
  // focus may have changed.
  void review();
  void reviewSoon();

  AppCatalog& catalog_;
  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<Atoms> atoms_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool reviewPending_ = false;
};

}  // namespace zelvo
