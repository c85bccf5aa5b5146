// The application's window on a real X server: what a window manager is
// told when a pairing waits for the user.
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <QDateTime>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/ui/app_updater.h"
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

}  // namespace
}  // namespace zelvo::ui
