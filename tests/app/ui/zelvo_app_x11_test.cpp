// The application's window on a real X server: what a window manager is
// told when a pairing waits for the user.
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/ui/updater/app_updater.h"
#include "app/ui/zelvo_app.h"
#include "tests/app/ui/fake_update_backend.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/fake_host_controller.h"

namespace zelvo::ui {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A second client of the display that hears what clients ask of the
// window manager: client messages sent to the root window.
class RootWatcher {
public:
  RootWatcher() : connection_(xcb_connect(nullptr, nullptr), &xcb_disconnect) {
    if (xcb_connection_has_error(connection_.get())) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
    // Clients send these with the root's structure-notify mask, which any
    // client may select (only the window manager redirects).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_.get(), root_, XCB_CW_EVENT_MASK, &mask);
    wmState_ = atom("_NET_WM_STATE");
    demandsAttention_ = atom("_NET_WM_STATE_DEMANDS_ATTENTION");
    xcb_flush(connection_.get());
  }

  bool ready() const { return root_ != 0 && wmState_ != 0 && demandsAttention_ != 0; }

  // Whether `window` has asked, since the last call, to be marked as
  // demanding attention.
  bool demandedAttention(xcb_window_t window) {
    bool seen = false;
    while (auto* raw = xcb_poll_for_event(connection_.get())) {
      Reply<xcb_generic_event_t> event(raw, &std::free);
      if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) continue;
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
      seen |= message->window == window && message->type == wmState_ && message->data.data32[0] == 1 &&
              (message->data.data32[1] == demandsAttention_ || message->data.data32[2] == demandsAttention_);
    }
    return seen;
  }

private:
  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_.get(),
                              xcb_intern_atom(connection_.get(), 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : 0;
  }

  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
  xcb_window_t root_ = 0;
  xcb_atom_t wmState_ = 0;
  xcb_atom_t demandsAttention_ = 0;
};

TEST(ZelvoAppOnX11, APairingRequestBringsTheDashboardForwardAndAsksForAttention) {
  FakeHostController host;
  AppUpdater updater(std::make_unique<FakeUpdateBackend>(), "0.1.0 (1)");
  ZelvoApp app(host, updater, ZelvoApp::Tray::present);
  ASSERT_NE(app.dashboard(), nullptr);
  ASSERT_TRUE(processUntil([&] { return app.dashboard()->isExposed(); }));
  // Put away, as a user does who works elsewhere.
  app.dashboard()->close();
  ASSERT_TRUE(processUntil([&] { return !app.dashboard()->isVisible() && !app.dashboard()->isActive(); }));

  RootWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  host.publishPendingApproval(PairingRequest{"Bo's iPhone", "FP-B", "482 913"},
                              QDateTime::currentDateTimeUtc().addSecs(55));
  const auto window = static_cast<xcb_window_t>(app.dashboard()->winId());
  bool asked = false;
  EXPECT_TRUE(processUntil([&] {
    return (asked |= watcher.demandedAttention(window)) && app.dashboard()->isVisible();
  })) << "asked for attention: "
      << asked << ", shown: " << app.dashboard()->isVisible();
}

// Shown items of the window with this object name.
int shownCount(QQuickWindow& window, const char* name) {
  int count = 0;
  QList<QQuickItem*> pending{window.contentItem()};
  while (!pending.isEmpty()) {
    QQuickItem* item = pending.takeFirst();
    if (item->objectName() == QLatin1String(name) && item->isVisible()) ++count;
    pending.append(item->childItems());
  }
  return count;
}

// Sessions start and end while the user resizes the window: the device and
// display rows are replaced each time (the phone's display comes and goes)
// and the layouts must let go of the old rows (a sanitizer build reports
// any that is used after it was freed).
TEST(ZelvoAppOnX11, SessionsComeAndGoWhileTheWindowResizes) {
  FakeHostController host;
  AppUpdater updater(std::make_unique<FakeUpdateBackend>(), "0.1.0 (1)");
  ZelvoApp app(host, updater, ZelvoApp::Tray::present);
  ASSERT_NE(app.dashboard(), nullptr);
  ASSERT_TRUE(processUntil([&] { return app.dashboard()->isExposed(); }));
  host.publishScreenPermission(true);
  host.publishAccessibility(true);
  host.publishState(HostState::SharingState::sharing);
  const DisplayInfo screen{1, "DP-1", {0, 0, 1920, 1080}, 1920, 1080, std::nullopt};
  const DisplayInfo phone{2, "iPhone", {1920, 0, 1179, 2556}, 1179, 2556, true};
  const TrustedDevice ana{"Ana's iPhone", Bytes(32, 1), TrustedDevice::Date::fromTimePoint({}), std::nullopt};
  const TrustedDevice bo{"Bo's iPad", Bytes(32, 2), TrustedDevice::Date::fromTimePoint({}), std::nullopt};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    host.publishDisplays({screen, phone});
    host.publishActiveDeviceName(std::string("Ana's iPhone"));
    host.publishDevices({ana, bo});
    app.dashboard()->resize(760 + 40 * (round % 6), 640 + 30 * (round % 4));
    QCoreApplication::processEvents();
    EXPECT_TRUE(processUntil([&] { return shownCount(*app.dashboard(), "displayRow") == 2; }));

    host.publishActiveDeviceName(std::nullopt);
    host.publishDisplays({});
    app.dashboard()->resize(780, 700);
    QCoreApplication::processEvents();
    host.publishDisplays({screen});
    host.publishDevices(round % 2 ? std::vector<TrustedDevice>{ana, bo} : std::vector<TrustedDevice>{bo});
    app.dashboard()->resize(960 - 40 * (round % 5), 820 - 30 * (round % 3));
    QCoreApplication::processEvents();
    EXPECT_TRUE(processUntil([&] {
      return shownCount(*app.dashboard(), "displayRow") == 1 &&
             shownCount(*app.dashboard(), "deviceRow") == (round % 2 ? 2 : 1);
    }));
  }
}

}  // namespace
}  // namespace zelvo::ui
