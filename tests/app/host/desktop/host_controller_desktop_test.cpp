// The controller's desktop integration end to end: a real client session
// over loopback (with the clipboard bridge on the offscreen platform's
// clipboard), session events from a fake logind and screen saver on a
// private bus, and the network watch with a local relay; each test in a
// network namespace of its own (root).
#include "app/host/apps/running_apps_ewmh.h"
#include "app/host/capture/capture_factory_x11.h"
#include "app/host/display/display_service_randr.h"
#include "app/host/display/virtual_display_randr.h"
#include "app/host/host_controller.h"
#include "app/host/network/network_watch_netlink.h"
#include "app/host/observers/login_session_events_logind.h"
#include "app/host/permissions/permission_checker_x11.h"
#include "app/host/power/sleep_delay_logind.h"
#include "app/session/audio/audio_relay.h"
#include "app/session/clipboard/clipboard_bridge.h"
#include "app/session/encode/frame_encoder_factory.h"
#include "app/session/x11/x11_monitor_writer.h"
#include "app/session/x11/x11_monitors.h"
#include "core/link/device_name.h"
#include "core/link/fingerprint.h"
#include "core/session/zelvo_audio.h"
#include "tests/app/host/observers/fake_logind.h"
#include "tests/e2e/link_peers.h"
#include "tests/e2e/stream_client.h"
#include "tests/e2e/stream_pictures.h"
#include "tests/support/captured_log.h"
#include "tests/support/control_cases.h"
#include "tests/support/fake_app_catalog.h"
#include "tests/support/fake_capture_factory.h"
#include "tests/support/fake_display_service.h"
#include "tests/support/fake_display_sleeper.h"
#include "tests/support/fake_idle_clock.h"
#include "tests/support/fake_local_addresses.h"
#include "tests/support/fake_login_session_events.h"
#include "tests/support/fake_main_scheduler.h"
#include "tests/support/fake_network_connection.h"
#include "tests/support/fake_permission_checker.h"
#include "tests/support/fake_power_inhibitor.h"
#include "tests/support/fake_relauncher.h"
#include "tests/support/fake_running_apps.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fake_virtual_display.h"
#include "tests/support/local_relay.h"
#include "tests/support/private_bus.h"
#include "tests/support/x11/x11_event_window.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using SharingState = HostState::SharingState;

// A client that keeps every control message it receives.
class RecordingClient {
public:
  RecordingClient(std::uint16_t port, const Ed25519PrivateKey& key, const std::string& hostFingerprint) {
    queue_->sync([&] {
      link_ = ClientLink::create(Route::host("127.0.0.1", port), clientConfig(key, hostFingerprint), queue_,
                                 testSettings());
      link_->onEstablished = [this](const AuthResult&) { log.add("established"); };
      link_->onMessage = [this](WireMessage message) {
        if (auto* control = std::get_if<ControlMessage>(&message)) {
          {
            std::lock_guard lock(mutex_);
            messages_.push_back(*control);
          }
          log.add("message:" + std::string(control->caseName()));
        } else if (std::holds_alternative<AudioPacket>(message)) {
          log.add("audio");
        }
      };
      link_->onClosed = [this](std::optional<LinkError> error) { log.add("closed:" + describe(error)); };
      link_->start(20s);
    });
  }
  ~RecordingClient() {
    queue_->sync([&] { link_.reset(); });
  }

  void send(WireMessage message) { link_->send(std::move(message)); }

  // Holds the client's queue, after what was sent before, until the
  // returned promise is kept or dropped: meanwhile nothing that arrives is
  // read, so the host's close of this session lingers.
  std::promise<void> stopReading() {
    std::promise<void> resume;
    queue_->post([held = resume.get_future().share()] { held.wait(); });
    return resume;
  }

  // The names of the control messages received so far, in order.
  std::vector<std::string> caseNames() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& message : messages_) names.emplace_back(message.caseName());
    return names;
  }

  template <typename Case>
  std::vector<Case> received() {
    std::lock_guard lock(mutex_);
    return casesOf<Case>(messages_);
  }

  EventLog log;

private:
  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("zelvo.client");
  std::shared_ptr<ClientLink> link_;
  std::mutex mutex_;
  std::vector<ControlMessage> messages_;
};

int ip(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ip");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "ip", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A controller on fakes (except what each test puts in) with a main thread
// that the test runs, and a trusted client key.
class DesktopControllerTest : public ::testing::Test {
protected:
  DesktopControllerTest() {
    // A network namespace of the test's own: its listener's port and the
    // relay never meet another test's.
    EXPECT_EQ(unshare(CLONE_NEWNET), 0) << "needs root";
    EXPECT_EQ(ip({"link", "set", "lo", "up"}), 0);
    displays->setDisplays({FakeDisplayService::display(1, "Built-in")});
    displays->setMainDisplayID(1);
    TrustStore trust(folder.path() / "trusted-devices.json");
    const auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now() - 1h);
    trust.upsert(
        TrustedDevice{"Ana's phone", Bytes(clientKey.publicKey().begin(), clientKey.publicKey().end()), now, now});
  }

  ~DesktopControllerTest() override {
    controller.reset();
    scheduler->runPending();
  }

  HostController& makeSharing(LinkSettings link = testSettings()) {
    HostController::Parts parts;
    parts.services.scheduler = scheduler;
    parts.services.settings = settings;
    parts.services.permissions = permissions;
    parts.services.powerInhibitor = std::make_shared<FakePowerInhibitor>();
    parts.services.idleClock = std::make_shared<FakeIdleClock>();
    parts.services.displaySleeper = std::make_shared<FakeDisplaySleeper>();
    parts.services.localAddresses = std::make_shared<FakeLocalAddresses>();
    parts.services.relauncher = std::make_shared<FakeRelauncher>();
    parts.services.displays = realDisplays ? realDisplays : displays;
    parts.services.captures = realCaptures ? realCaptures : captures;
    parts.services.appCatalog = catalog;
    parts.services.runningApps = realRunning ? realRunning : running;
    parts.services.loginSessionEvents = loginSessionEvents;
    parts.services.sleepDelay = sleepDelay;
    parts.services.applicationEvents = applicationEvents;
    parts.services.makeNetworkWatch = makeNetworkWatch;
    parts.makePhoneDisplay = makePhoneDisplay;
    parts.makeClipboard = makeClipboard;
    parts.trustFile = folder.path() / "trusted-devices.json";
    parts.loadIdentity = [this] { return hostKey; };
    parts.hostName = "Desk";
    parts.link = std::move(link);
    parts.makeEncoder = makeEncoder;
    parts.receivedFilesFolder = folder.path() / "Received";
    parts.steadyNow = [this] { return std::chrono::steady_clock::time_point(1000s) + scheduler->now(); };
    parts.bootNow = [this] { return BootClock::time_point(1000s) + scheduler->now(); };
    parts.quitApplication = [] {};
    parts.makeAudioRelay = [this] {
      ++relaysMade;
      return AudioRelay::create();
    };
    controller = std::make_unique<HostController>(std::move(parts));
    EXPECT_TRUE(runUntil([&] { return controller->state() == SharingState::sharing && controller->port(); }));
    return *controller;
  }

  // Runs the main thread (the controller's scheduler and Qt's events)
  // until `done` holds; false when it never did.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      scheduler->runPending();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  std::unique_ptr<RecordingClient> connectClient() {
    auto client =
        std::make_unique<RecordingClient>(*controller->port(), clientKey, controller->server()->fingerprint());
    EXPECT_TRUE(runUntil([&] { return client->log.has("message:apps") && controller->activeDeviceName(); }));
    return client;
  }

  // The first monitor of `server` is the one display, captured and encoded
  // for real.
  void shareRealScreen(const testing::XvfbProcess& server) {
    auto connection = testing::connectTo(server.display());
    ASSERT_TRUE(connection);
    const auto monitors = queryMonitors(*connection);
    ASSERT_TRUE(monitors && !monitors->empty());
    const DisplayInfo screen = displayInfo(monitors->front());
    displays->setDisplays({screen});
    displays->setMainDisplayID(screen.id);
    realCaptures = std::make_shared<CaptureFactoryX11>(server.display());
    makeEncoder = makeFrameEncoder;
  }

  std::shared_ptr<FakeMainScheduler> scheduler = std::make_shared<FakeMainScheduler>();
  std::shared_ptr<FakeSettingsStore> settings = std::make_shared<FakeSettingsStore>();
  std::shared_ptr<FakeDisplayService> displays = std::make_shared<FakeDisplayService>();
  std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
  // When set, used instead of the fake factory.
  std::shared_ptr<CaptureFactory> realCaptures;
  // When set, used instead of the fake display service.
  std::shared_ptr<DisplayService> realDisplays;
  std::shared_ptr<PermissionChecker> permissions = std::make_shared<FakePermissionChecker>();
  std::function<std::unique_ptr<VirtualDisplay>()> makePhoneDisplay = [] {
    return std::make_unique<FakeVirtualDisplay>();
  };
  StreamPipeline::EncoderFactory makeEncoder;
  std::function<std::unique_ptr<ClipboardBridge>()> makeClipboard;
  std::shared_ptr<FakeAppCatalog> catalog = std::make_shared<FakeAppCatalog>();
  std::shared_ptr<FakeRunningApps> running = std::make_shared<FakeRunningApps>();
  // When set, used instead of the fake running applications.
  std::shared_ptr<RunningApps> realRunning;
  std::shared_ptr<LoginSessionEvents> loginSessionEvents = std::make_shared<FakeLoginSessionEvents>();
  std::shared_ptr<SleepDelay> sleepDelay;
  std::shared_ptr<ApplicationEvents> applicationEvents;
  std::function<std::unique_ptr<NetworkWatch>()> makeNetworkWatch;
  TempFolder folder;
  Ed25519PrivateKey hostKey = Ed25519PrivateKey::generate();
  Ed25519PrivateKey clientKey = Ed25519PrivateKey::generate();
  std::unique_ptr<HostController> controller;
  int relaysMade = 0;
};

// The application list and the virtual display over a real session.

TEST_F(DesktopControllerTest, SessionReceivesTheListAndRequestsAreCarriedOut) {
  catalog->install("org.example.Editor", "Editor");
  catalog->install("org.example.Pinned", "Pinned");
  running->current.ownPID = 1;
  running->current.processes = {{10, "Editor", "org.example.Editor", "/apps/org.example.Editor.desktop", true},
                                {11, "Term", std::nullopt, std::nullopt, true}};
  running->current.frontPID = 11;
  makeSharing();
  auto client = connectClient();
  auto lists = client->received<ControlMessage::Apps>();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].apps.size(), 2u);
  EXPECT_EQ(lists[0].apps[0].pid, 11);  // frontmost first
  EXPECT_TRUE(lists[0].apps[0].isActive);

  // Pinning resends; a focus change resends and tells the pipeline.
  controller->pipeline()->onPinnedApps({"org.example.Pinned"});
  ASSERT_TRUE(runUntil([&] { return client->received<ControlMessage::Apps>().size() == 2; }));
  EXPECT_EQ(client->received<ControlMessage::Apps>()[1].apps[0].bundleID,
            std::optional<std::string>("org.example.Pinned"));
  const int reads = running->snapshots;
  running->current.frontPID = 10;
  running->change();
  ASSERT_TRUE(runUntil([&] { return client->received<ControlMessage::Apps>().size() == 3; }));
  EXPECT_TRUE(client->received<ControlMessage::Apps>()[2].apps[1].isActive);
  // One read of the window list serves the front process and the list.
  EXPECT_EQ(running->snapshots, reads + 1);

  // Requests, each served before the next: carried out while control is
  // allowed, ignored when not.
  controller->pipeline()->onActivateApp(10);
  scheduler->runPending();
  controller->pipeline()->onOpenApp("org.example.Pinned");
  scheduler->runPending();
  controller->pipeline()->onOpenApp("../org.example.Pinned");
  scheduler->runPending();
  EXPECT_EQ(running->activated, std::vector<std::int32_t>{10});
  EXPECT_EQ(catalog->launched, std::vector<std::string>{"org.example.Pinned"});
  controller->setAllowInputSetting(false);
  controller->pipeline()->onActivateApp(10);
  scheduler->runPending();
  controller->pipeline()->onOpenApp("org.example.Pinned");
  scheduler->runPending();
  EXPECT_EQ(running->activated.size(), 1u);
  EXPECT_EQ(catalog->launched.size(), 1u);
}

// Bursts of activateApp and openApp, as the pipeline hands them over
// before the main thread comes to them: only the newest of either acts.
struct AppBurstCase {
  const char* name;
  std::function<void(StreamPipeline&, std::size_t i)> request;
  std::vector<std::int32_t> activated;
  std::vector<std::string> launched;
};

TEST_F(DesktopControllerTest, ABurstOfAppRequestsActsOnceForItsLastMessage) {
  const AppBurstCase cases[] = {
      {"raise, back and forth",
       [](StreamPipeline& p, std::size_t i) { p.onActivateApp(i % 2 == 0 ? 10 : 11); },
       {11},
       {}},
      {"open an application that is not running",
       [](StreamPipeline& p, std::size_t) { p.onOpenApp("org.example.Idle"); },
       {},
       {"org.example.Idle"}},
      {"open an application that runs",
       [](StreamPipeline& p, std::size_t) { p.onOpenApp("org.example.Editor"); },
       {10},
       {}},
      {"open, then raise last",
       [](StreamPipeline& p, std::size_t i) { i + 1 < 1000 ? p.onOpenApp("org.example.Idle") : p.onActivateApp(11); },
       {11},
       {}},
      {"raise, then open last",
       [](StreamPipeline& p, std::size_t i) { i + 1 < 1000 ? p.onActivateApp(11) : p.onOpenApp("org.example.Idle"); },
       {},
       {"org.example.Idle"}},
  };
  catalog->install("org.example.Editor", "Editor");
  catalog->install("org.example.Idle", "Idle");
  running->current.ownPID = 1;
  running->current.processes = {{10, "Editor", "org.example.Editor", "/apps/org.example.Editor.desktop", true},
                                {11, "Term", std::nullopt, std::nullopt, true}};
  makeSharing();
  auto client = connectClient();
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    running->activated.clear();
    catalog->launched.clear();
    // A launch of an earlier case is no longer under way.
    scheduler->advance(AppListControl::launchSettle);
    const auto waiting = scheduler->postedWaiting();
    for (std::size_t i = 0; i < 1000; ++i) t.request(*controller->pipeline(), i);
    EXPECT_LT(scheduler->postedWaiting(), waiting + 10);
    scheduler->runPending();
    EXPECT_EQ(running->activated, t.activated);
    EXPECT_EQ(catalog->launched, t.launched);
  }
}

// A burst of activateApp with real windows on an X server and the test as
// its window manager: one activation, of the last message's window.
TEST_F(DesktopControllerTest, ABurstOfActivationsAsksTheWindowManagerOnceForTheLastWindow) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  auto desktop = testing::connectTo(server.display());
  auto manager = testing::connectTo(server.display());
  ASSERT_TRUE(desktop && manager);
  const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  ASSERT_FALSE(manager->check(
      xcb_change_window_attributes_checked(manager->get(), manager->root(), XCB_CW_EVENT_MASK, &redirect)));
  const xcb_atom_t activeWindow = manager->internAtom("_NET_ACTIVE_WINDOW");
  std::vector<xcb_window_t> windows;
  for (std::uint32_t pid : {4101u, 4102u}) {
    const xcb_window_t window = xcb_generate_id(desktop->get());
    xcb_create_window(desktop->get(), XCB_COPY_FROM_PARENT, window, desktop->root(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(desktop->get(), XCB_PROP_MODE_REPLACE, window, desktop->internAtom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    windows.push_back(window);
  }
  xcb_change_property(desktop->get(), XCB_PROP_MODE_REPLACE, desktop->root(), desktop->internAtom("_NET_CLIENT_LIST"),
                      XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(windows.size()), windows.data());
  desktop->reply(xcb_get_input_focus_reply, xcb_get_input_focus(desktop->get()));
  realRunning = RunningAppsEwmh::open(*catalog, server.display());
  ASSERT_TRUE(realRunning);
  makeSharing();
  auto client = connectClient();

  std::vector<xcb_window_t> asked;
  const auto activations = [&] {
    while (auto event = manager->pollEvent()) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
          reinterpret_cast<const xcb_client_message_event_t*>(event.get())->type == activeWindow) {
        asked.push_back(reinterpret_cast<const xcb_client_message_event_t*>(event.get())->window);
      }
    }
    return asked;
  };
  for (std::size_t i = 0; i < 1000; ++i) controller->pipeline()->onActivateApp(i % 2 == 0 ? 4101 : 4102);
  ASSERT_TRUE(runUntil([&] { return !activations().empty(); }));
  // Whatever else would come has come by the answer to a ping, and by a
  // round trip of the window manager's.
  client->send(WireMessage(ControlMessage(ControlMessage::Ping{7})));
  ASSERT_TRUE(runUntil([&] { return client->log.has("message:pong"); }));
  scheduler->runPending();
  manager->reply(xcb_get_input_focus_reply, xcb_get_input_focus(manager->get()));
  EXPECT_EQ(activations(), std::vector<xcb_window_t>{windows[1]});
  controller.reset();
  realRunning.reset();
}

TEST_F(DesktopControllerTest, ShowcaseModeSendsTheShowcaseListAndOpensItsEntries) {
  settings->setBool("ZelvoShowcase", true);
  catalog->install("org.gnome.TextEditor", "Text Editor");
  catalog->install("firefox-esr", "Firefox");
  makeSharing();
  auto client = connectClient();
  const auto list = client->received<ControlMessage::Apps>().at(0).apps;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pid, 90001);
  EXPECT_EQ(list[1].pid, 90003);
  EXPECT_TRUE(list[1].isActive);
  // The showcase list reads no windows; opening one of its entries looks
  // whether it runs already.
  EXPECT_EQ(running->snapshots, 0);
  controller->pipeline()->onActivateApp(90001);
  scheduler->runPending();
  EXPECT_EQ(catalog->launched, std::vector<std::string>{"firefox-esr"});
}

TEST_F(DesktopControllerTest, VirtualDisplayIsAdoptedAndKeptThroughAReconnect) {
  makeSharing();
  auto client = connectClient();
  EXPECT_EQ(client->received<ControlMessage::PhoneDisplayState>().at(0),
            (ControlMessage::PhoneDisplayState{false, false}));
  controller->pipeline()->onPhoneDisplay(true, 2.1667);
  scheduler->runPending();
  EXPECT_TRUE(controller->phoneDisplayActive());
  // The fake display service lists it once the test adds it.
  displays->setDisplays(
      {FakeDisplayService::display(1, "Built-in"), FakeDisplayService::display(500, "Ana's phone display", 1386)});
  scheduler->advance(300ms);
  EXPECT_EQ(controller->selectedDisplayID(), 500u);
  ASSERT_TRUE(runUntil([&] { return client->received<ControlMessage::PhoneDisplayState>().size() == 2; }));
  EXPECT_EQ(client->received<ControlMessage::PhoneDisplayState>()[1], (ControlMessage::PhoneDisplayState{true, false}));

  // The client leaves and comes back within the grace: the display stays.
  client.reset();
  ASSERT_TRUE(runUntil([&] { return !controller->activeDeviceName(); }));
  scheduler->advance(10s);
  client = connectClient();
  EXPECT_EQ(client->received<ControlMessage::PhoneDisplayState>().at(0),
            (ControlMessage::PhoneDisplayState{true, false}));
  scheduler->advance(60s);
  EXPECT_TRUE(controller->phoneDisplayActive());
}

// The session's start and its side channels over a real session.

TEST_F(DesktopControllerTest, SessionStartsWithTheDisplaysThePhoneDisplayStateAndTheApps) {
  makeSharing();
  auto client = connectClient();
  // The input state may go out before them (at the stream's set-up and with
  // the input policy the session start applies); nothing else may.
  std::vector<std::string> first;
  for (const auto& name : client->caseNames()) {
    if (name != "inputState") first.push_back(name);
    if (first.size() == 3) break;
  }
  EXPECT_EQ(first, (std::vector<std::string>{"displays", "phoneDisplayState", "apps"}));
  EXPECT_EQ(client->received<ControlMessage::Displays>().size(), 1u);
}

struct AudioCase {
  const char* name;
  bool sourceHasSound;
  std::optional<std::string> startFailure;
  ControlMessage::AudioState whenOn;
};

TEST_F(DesktopControllerTest, AudioListenOnAndOffIsAnsweredWithTheAudioState) {
  const std::string unavailable(HostController::soundUnavailable);
  const AudioCase cases[] = {
      {"source with sound", true, std::nullopt, {true, 48000.0, 2, std::nullopt}},
      {"source without sound", false, std::nullopt, {false, 48000.0, 2, unavailable}},
      {"no source", true, std::string("no shared memory"), {false, 48000.0, 2, unavailable}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    captures = std::make_shared<FakeCaptureFactory>();
    captures->setAudioCapable(t.sourceHasSound);
    captures->setNextStartFailure(t.startFailure);
    makeSharing();
    ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()) == !t.startFailure; }));
    auto client = connectClient();
    const auto before = client->received<ControlMessage::AudioState>().size();

    client->send(WireMessage(ControlMessage(ControlMessage::AudioListen{true})));
    ASSERT_TRUE(runUntil([&] { return client->received<ControlMessage::AudioState>().size() == before + 1; }));
    EXPECT_EQ(client->received<ControlMessage::AudioState>().back(), t.whenOn);
    EXPECT_TRUE(controller->audioWanted());
    if (!t.startFailure) {
      EXPECT_EQ(captures->lastSource()->hasAudioHandler(), t.sourceHasSound);
    }

    client->send(WireMessage(ControlMessage(ControlMessage::AudioListen{false})));
    ASSERT_TRUE(runUntil([&] { return client->received<ControlMessage::AudioState>().size() == before + 2; }));
    EXPECT_EQ(client->received<ControlMessage::AudioState>().back(),
              (ControlMessage::AudioState{false, 48000.0, 2, std::nullopt}));
    EXPECT_FALSE(controller->audioWanted());
    if (!t.startFailure) {
      EXPECT_FALSE(captures->lastSource()->hasAudioHandler());
    }
    client.reset();
    controller.reset();
    scheduler->runPending();
  }
}

TEST_F(DesktopControllerTest, SoundThatStopsAndComesBackIsToldWhileTheClientListens) {
  const std::string unavailable(HostController::soundUnavailable);
  captures->setAudioCapable(true);
  makeSharing();
  ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()); }));
  auto client = connectClient();
  const auto states = [&] { return client->received<ControlMessage::AudioState>(); };
  const auto before = states().size();
  const auto awaitStates = [&](std::size_t count) { return runUntil([&] { return states().size() == count; }); };

  client->send(WireMessage(ControlMessage(ControlMessage::AudioListen{true})));
  ASSERT_TRUE(awaitStates(before + 1));
  auto source = captures->lastSource();
  ASSERT_TRUE(source->reportAudioState(false));
  ASSERT_TRUE(awaitStates(before + 2));
  EXPECT_EQ(states().back(), (ControlMessage::AudioState{false, 48000.0, 2, unavailable}));
  ASSERT_TRUE(source->reportAudioState(true));
  ASSERT_TRUE(awaitStates(before + 3));
  EXPECT_EQ(states().back(), (ControlMessage::AudioState{true, 48000.0, 2, std::nullopt}));

  // A word meant for an earlier period of listening is not passed on.
  const auto earlier = source->audioStateHandler();
  client->send(WireMessage(ControlMessage(ControlMessage::AudioListen{false})));
  ASSERT_TRUE(awaitStates(before + 4));
  client->send(WireMessage(ControlMessage(ControlMessage::AudioListen{true})));
  ASSERT_TRUE(awaitStates(before + 5));
  const auto last = source->audioStateHandler();
  earlier(false);
  client->send(WireMessage(ControlMessage(ControlMessage::AudioListen{false})));
  ASSERT_TRUE(awaitStates(before + 6));
  EXPECT_EQ(states().back(), (ControlMessage::AudioState{false, 48000.0, 2, std::nullopt}));
  // Nor once the client stopped listening: the next state told is the
  // answer to the next request.
  last(false);
  client->send(WireMessage(ControlMessage(ControlMessage::AudioListen{true})));
  ASSERT_TRUE(awaitStates(before + 7));
  EXPECT_EQ(states().back(), (ControlMessage::AudioState{true, 48000.0, 2, std::nullopt}));
}

// A capture start that fails takes the sound of a listening client with it.
// Whether the client's request changes anything is judged by the sound that
// runs, not by what it asked for before; and a capture that a display
// refresh brings back brings the sound it asked for.
TEST_F(DesktopControllerTest, SoundFollowsACaptureThatFailedAndCameBackThroughARefresh) {
  const ControlMessage::AudioState on{true, 48000.0, 2, std::nullopt};
  const ControlMessage::AudioState unavailable{false, 48000.0, 2, std::string(HostController::soundUnavailable)};
  const ControlMessage::AudioState off{false, 48000.0, 2, std::nullopt};
  displays->setDisplays({FakeDisplayService::display(1, "Built-in"), FakeDisplayService::display(2, "Side")});
  captures->setAudioCapable(true);
  makeSharing();
  ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()); }));
  auto client = connectClient();
  const auto states = [&] { return client->received<ControlMessage::AudioState>(); };
  const auto awaitStates = [&](std::size_t count) { return runUntil([&] { return states().size() == count; }); };
  const auto listen = [&](bool wanted) {
    client->send(WireMessage(ControlMessage(ControlMessage::AudioListen{wanted})));
  };
  const auto told = states().size();

  listen(true);
  ASSERT_TRUE(awaitStates(told + 1));
  EXPECT_EQ(states().back(), on);

  captures->setNextStartFailure(std::string("no shared memory"));
  controller->selectDisplay(2);
  ASSERT_TRUE(awaitStates(told + 2));
  EXPECT_EQ(states().back(), unavailable);
  ASSERT_FALSE(controller->source());

  // Asked again while no sound runs: acted on and answered.
  listen(true);
  ASSERT_TRUE(awaitStates(told + 3)) << "the request was taken for one already met";
  EXPECT_EQ(states().back(), unavailable);

  // Capture comes back through a refresh of the display list, and with it
  // the sound, without a new request.
  captures->setNextStartFailure(std::nullopt);
  controller->refreshDisplays();
  ASSERT_TRUE(awaitStates(told + 4)) << "the sound did not come back with the capture";
  EXPECT_EQ(states().back(), on);
  ASSERT_TRUE(controller->source());
  EXPECT_EQ(captures->lastSource()->info().id, 2u);
  EXPECT_TRUE(captures->lastSource()->hasAudioHandler());

  // Asked again as it runs: nothing to do or tell. Whatever it caused has
  // reached the main thread by the pong.
  const int relays = relaysMade;
  listen(true);
  client->send(WireMessage(ControlMessage(ControlMessage::Ping{3})));
  ASSERT_TRUE(runUntil([&] { return client->log.has("message:pong"); }));
  scheduler->runPending();
  listen(false);
  ASSERT_TRUE(awaitStates(told + 5));
  EXPECT_EQ(states().back(), off);
  EXPECT_EQ(relaysMade, relays);
}

// The application quits while a client's burst still waits on the main
// thread: none of it is done, and the virtual display and its exclusive
// mode are undone once. The session is closed.

struct QuitCase {
  const char* name;
  std::function<void(HostController&)> quit;
};

TEST_F(DesktopControllerTest, AQuitDropsWhatAClientLeftWaitingOnTheMainThread) {
  constexpr std::size_t kBacklog = 3000;
  FakeVirtualDisplay* phone = nullptr;
  makePhoneDisplay = [&phone] {
    auto made = std::make_unique<FakeVirtualDisplay>();
    phone = made.get();
    return made;
  };
  catalog->install("org.example.Editor", "Editor");
  catalog->install("org.example.Pinned", "Pinned");
  running->current.processes = {{10, "Editor", "org.example.Editor", std::nullopt, true}};
  auto events = std::make_shared<ApplicationEvents>();
  applicationEvents = events;
  const QuitCase cases[] = {
      {"the menu's Quit", [](HostController& c) { c.quit(); }},
      {"TERM, or the desktop session's end", [&events](HostController&) { events->onWillTerminate(); }},
      {"a relaunch", [](HostController& c) { c.relaunch(); }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    running->activated.clear();
    catalog->launched.clear();
    makeSharing();
    auto client = connectClient();
    controller->pipeline()->onPhoneDisplay(true, 2.0);
    ASSERT_TRUE(runUntil([&] {
      scheduler->advance(PhoneDisplayControl::pollInterval);
      return phone->display() && controller->selectedDisplayID() == *phone->display();
    }));
    controller->pipeline()->onPhoneDisplayExclusive(true);
    ASSERT_TRUE(runUntil([&] { return phone->exclusive(); }));
    const int releases = phone->releases;
    // A file whose bytes are all in the backlog: saved only if it is worked
    // through.
    const auto file = Uuid::random();
    controller->pipeline()->onFileStart(file, "backlog.bin", static_cast<std::int64_t>(kBacklog));
    scheduler->runPending();
    ASSERT_EQ(controller->files().transferCount(), 1u);

    const auto waiting = scheduler->postedWaiting();
    for (std::size_t i = 0; i < kBacklog; ++i) {
      controller->pipeline()->onPhoneDisplayExclusive(i % 2 == 1);
      controller->pipeline()->onActivateApp(10);
      controller->pipeline()->onOpenApp("org.example.Pinned");
      controller->pipeline()->onFileChunk(FileChunk{file, i, Bytes{0x5a}});
    }
    ASSERT_GE(scheduler->postedWaiting(), waiting + kBacklog) << "no backlog to quit with";
    // And a display change waiting for its turn.
    controller->selectDisplay(1);
    const auto sources = captures->sources().size();

    t.quit(*controller);
    scheduler->runPending();
    scheduler->advance(5s);
    // What the file work was handed has been done by then.
    controller->files().transferCount();
    scheduler->runPending();
    EXPECT_TRUE(running->activated.empty()) << running->activated.size() << " activations after the quit";
    EXPECT_TRUE(catalog->launched.empty()) << catalog->launched.size() << " launches after the quit";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Received" / "backlog.bin"));
    EXPECT_EQ(captures->sources().size(), sources) << "a capture started after the quit";
    EXPECT_FALSE(phone->display());
    EXPECT_FALSE(phone->exclusive());
    EXPECT_EQ(phone->releases, releases + 1);

    controller.reset();
    scheduler->runPending();
    EXPECT_TRUE(client->log.waitFor("closed:" + LinkError::closed(CloseReason::hostStopped).text()));
  }
}

// Bursts of the client's requests where the newest counts, sent as the
// pipeline hands them over before the main thread comes to them: the work
// is done once, the client is told the outcome of the last message once,
// and the host still stops at once.

struct ClientBurstCase {
  const char* name;
  std::size_t count;
  // Before the controller is made.
  std::function<void()> prepare;
  std::function<void(std::size_t i)> request;
  std::function<std::size_t()> work;
  // The messages of the kind that tells the outcome, and the one expected
  // last.
  std::function<std::size_t(RecordingClient&)> told;
  std::function<bool(RecordingClient&)> outcome;
  // Once the client is there, when the host must be in some state first.
  std::function<void(RecordingClient&)> prime;
};

TEST_F(DesktopControllerTest, ABurstOfRequestsIsDoneAndToldOnceForItsLastMessage) {
  FakeVirtualDisplay* phone = nullptr;
  std::vector<std::string> lastPinned{"org.example.Pinned"};
  for (int i = 0; i < 2000; ++i) lastPinned.push_back("org.example.Other" + std::to_string(i));
  const auto withPhone = [this, &phone] {
    makePhoneDisplay = [&phone] {
      auto made = std::make_unique<FakeVirtualDisplay>();
      phone = made.get();
      return made;
    };
  };
  const auto phoneStates = [](RecordingClient& c) { return c.received<ControlMessage::PhoneDisplayState>().size(); };
  // The virtual display made, listed and selected, and the client told.
  const auto phoneAdopted = [this, &phone](RecordingClient& c) {
    controller->pipeline()->onPhoneDisplay(true, 2.1667);
    scheduler->runPending();
    ASSERT_TRUE(phone->display());
    displays->setDisplays({FakeDisplayService::display(1, "Built-in"),
                           FakeDisplayService::display(*phone->display(), "Ana's phone display", 1920)});
    ASSERT_TRUE(runUntil([&] {
      scheduler->advance(PhoneDisplayControl::pollInterval);
      const auto states = c.received<ControlMessage::PhoneDisplayState>();
      return !states.empty() && states.back() == ControlMessage::PhoneDisplayState{true, false};
    }));
  };
  const auto exclusiveChanges = [&phone] { return static_cast<std::size_t>(phone->exclusiveChanges); };
  const auto exclusiveOn = [](RecordingClient& c) {
    const auto states = c.received<ControlMessage::PhoneDisplayState>();
    return !states.empty() && states.back() == ControlMessage::PhoneDisplayState{true, true};
  };
  const ClientBurstCase cases[] = {
      {"another display, back and forth", 1000,
       [this] {
         displays->setDisplays({FakeDisplayService::display(1, "Built-in"), FakeDisplayService::display(2, "Side")});
       },
       [this](std::size_t i) { controller->pipeline()->onRemoteSelectDisplay(i % 2 == 0 ? 1 : 2); },
       [this] { return captures->sources().size(); },
       [](RecordingClient& c) { return c.received<ControlMessage::Displays>().size(); },
       [](RecordingClient& c) {
         const auto lists = c.received<ControlMessage::Displays>();
         return !lists.empty() && lists.back().selected == 2;
       },
       nullptr},
      {"virtual display on and off", 1000,
       [this, &phone] {
         makePhoneDisplay = [&phone] {
           auto made = std::make_unique<FakeVirtualDisplay>();
           phone = made.get();
           return made;
         };
       },
       [this](std::size_t i) { controller->pipeline()->onPhoneDisplay(i % 2 == 1, 2.1667); },
       [&phone] { return phone->created.size() + static_cast<std::size_t>(phone->releases); },
       [](RecordingClient& c) { return c.received<ControlMessage::PhoneDisplayState>().size(); },
       [](RecordingClient& c) {
         const auto states = c.received<ControlMessage::PhoneDisplayState>();
         return !states.empty() && states.back() == ControlMessage::PhoneDisplayState{true, false};
       },
       nullptr},
      {"exclusive mode on and off", 1000, withPhone,
       [this](std::size_t i) { controller->pipeline()->onPhoneDisplayExclusive(i % 2 == 1); }, exclusiveChanges,
       phoneStates, exclusiveOn, phoneAdopted},
      {"exclusive mode on, again and again", 1000, withPhone,
       [this](std::size_t) { controller->pipeline()->onPhoneDisplayExclusive(true); }, exclusiveChanges, phoneStates,
       exclusiveOn, phoneAdopted},
      {"sound on and off", 1000, [this] { captures->setAudioCapable(true); },
       [this](std::size_t i) { controller->pipeline()->onAudioListen(i % 2 == 1); },
       [this] { return static_cast<std::size_t>(relaysMade); },
       [](RecordingClient& c) { return c.received<ControlMessage::AudioState>().size(); },
       [](RecordingClient& c) {
         const auto states = c.received<ControlMessage::AudioState>();
         return !states.empty() && states.back() == ControlMessage::AudioState{true, 48000.0, 2, std::nullopt};
       },
       nullptr},
      {"pinned lists", 100,
       [this] {
         catalog->install("org.example.Pinned", "Pinned");
         running->current.processes = {{10, "Editor", "org.example.Editor", std::nullopt, true}};
       },
       [this, &lastPinned](std::size_t i) {
         auto list = lastPinned;
         if (i + 1 < 100) list.front() = "org.example.Earlier" + std::to_string(i);
         controller->pipeline()->onPinnedApps(std::move(list));
       },
       [this] { return static_cast<std::size_t>(running->snapshots); },
       [](RecordingClient& c) { return c.received<ControlMessage::Apps>().size(); },
       [](RecordingClient& c) {
         const auto lists = c.received<ControlMessage::Apps>();
         return !lists.empty() && !lists.back().apps.empty() &&
                lists.back().apps.front().bundleID == std::optional<std::string>("org.example.Pinned");
       },
       nullptr},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    captures = std::make_shared<FakeCaptureFactory>();
    t.prepare();
    makeSharing();
    ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()); }));
    auto client = connectClient();
    if (t.prime) {
      ASSERT_NO_FATAL_FAILURE(t.prime(*client));
    }
    const auto workBefore = t.work();
    const auto toldBefore = t.told(*client);
    const auto waiting = scheduler->postedWaiting();
    for (std::size_t i = 0; i < t.count; ++i) t.request(i);
    // The burst leaves the main thread one hop (other work may come meanwhile).
    EXPECT_LT(scheduler->postedWaiting(), waiting + 10);
    // The virtual display's adoption looks for it on the main clock.
    ASSERT_TRUE(runUntil([&] {
      scheduler->advance(PhoneDisplayControl::pollInterval);
      return t.outcome(*client);
    }));
    // Whatever else would come has come by the answer to a ping.
    client->send(WireMessage(ControlMessage(ControlMessage::Ping{7})));
    ASSERT_TRUE(runUntil([&] { return client->log.has("message:pong"); }));
    scheduler->advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries);
    scheduler->runPending();
    EXPECT_LE(t.work() - workBefore, 1u);
    EXPECT_EQ(t.told(*client), toldBefore + 1);
    EXPECT_TRUE(t.outcome(*client));

    controller->stop(CloseReason::hostStopped);
    EXPECT_EQ(controller->state(), SharingState::idle);
    ASSERT_TRUE(
        runUntil([&] { return client->log.has("closed:" + LinkError::closed(CloseReason::hostStopped).text()); }));
    client.reset();
    controller.reset();
    scheduler->runPending();
  }
}

// A second of stereo sound in packet-sized buffers, as capture hands it over.
std::vector<PcmBuffer> soundBuffers(std::size_t count) {
  std::vector<PcmBuffer> buffers;
  for (std::size_t i = 0; i < count; ++i) {
    PcmBuffer buffer;
    buffer.channels.assign(ZelvoAudio::channels, std::vector<float>(ZelvoAudio::framesPerPacket, 0.25f));
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

// The main thread behind the sound: a listening session's packets, and the
// audio state its end sends, are still waiting there when it ends and the
// next device connects. They go nowhere, never to the next device.
TEST_F(DesktopControllerTest, SoundOfAnEndedSessionNeverReachesTheNextDevice) {
  captures->setAudioCapable(true);
  makeSharing();
  ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()); }));
  auto source = captures->lastSource();
  auto first = connectClient();
  first->send(WireMessage(ControlMessage(ControlMessage::AudioListen{true})));
  ASSERT_TRUE(runUntil([&] { return !first->received<ControlMessage::AudioState>().empty(); }));
  ASSERT_TRUE(first->received<ControlMessage::AudioState>().back().active);
  // The listening session hears its sound.
  for (auto& buffer : soundBuffers(4)) {
    ASSERT_TRUE(source->deliverAudio(std::move(buffer)));
  }
  ASSERT_TRUE(runUntil([&] { return first->log.has("audio"); }));

  // More sound, encoded while the main thread does not run: its packets
  // wait there.
  const std::size_t waiting = scheduler->postedWaiting();
  for (auto& buffer : soundBuffers(12)) {
    ASSERT_TRUE(source->deliverAudio(std::move(buffer)));
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (scheduler->postedWaiting() < waiting + 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(scheduler->postedWaiting(), waiting + 8) << "the packets never reached the main thread";
  first.reset();

  auto second = std::make_unique<RecordingClient>(*controller->port(), clientKey, controller->server()->fingerprint());
  ASSERT_TRUE(second->log.waitFor("established"));
  // Answered only once the second session is the server's and the
  // pipeline's.
  second->send(WireMessage(ControlMessage(ControlMessage::Ping{1})));
  ASSERT_TRUE(second->log.waitFor("message:pong"));
  ASSERT_TRUE(runUntil([&] { return second->log.has("message:apps"); }));
  // What the main thread sent meanwhile has arrived by the next pong.
  second->send(WireMessage(ControlMessage(ControlMessage::Ping{2})));
  ASSERT_TRUE(second->log.waitUntil([](const std::vector<std::string>& events) {
    return std::count(events.begin(), events.end(), "message:pong") == 2;
  }));

  EXPECT_FALSE(second->log.has("audio"));
  EXPECT_TRUE(second->received<ControlMessage::AudioState>().empty());
  EXPECT_FALSE(controller->audioWanted());
}

TEST_F(DesktopControllerTest, FileSentByTheClientLandsInTheReceivedFilesFolder) {
  makeSharing();
  auto client = connectClient();
  const auto id = Uuid::random();
  const Bytes first{'h', 'e', 'l', 'l', 'o', ' '};
  const Bytes second{'w', 'o', 'r', 'l', 'd'};
  client->send(WireMessage(ControlMessage(
      ControlMessage::FileStart{id, "notes.txt", static_cast<std::int64_t>(first.size() + second.size())})));
  // Out of order: each chunk is written at its own offset.
  client->send(WireMessage(FileChunk{id, first.size(), second}));
  client->send(WireMessage(FileChunk{id, 0, first}));
  ASSERT_TRUE(runUntil([&] { return !client->received<ControlMessage::FileDone>().empty(); }));
  EXPECT_EQ(client->received<ControlMessage::FileDone>(),
            (std::vector<ControlMessage::FileDone>{{id, std::string("notes.txt"), std::nullopt}}));
  EXPECT_EQ(controller->lastEvent(), "Received notes.txt in Downloads \u203A Zelvo");

  std::ifstream saved(folder.path() / "Received" / "notes.txt", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "hello world");
  // Nothing but the file is left in the folder (no part file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "Received"),
                          std::filesystem::directory_iterator()),
            1);
}

// The main thread behind the client: a session's file work is still
// waiting there when the session ends and the next device connects. Its
// answers go nowhere, never to the next device.
TEST_F(DesktopControllerTest, FileAnswersOfAnEndedSessionNeverReachTheNextDevice) {
  makeSharing();
  auto first = connectClient();
  constexpr int count = 20;
  for (int i = 0; i < count; ++i) {
    first->send(WireMessage(ControlMessage(ControlMessage::FileStart{Uuid::random(), "same.txt", 0})));
  }
  // The pipeline answers the ping once it has handed every start on to the
  // main thread, which the test does not run meanwhile.
  first->send(WireMessage(ControlMessage(ControlMessage::Ping{1})));
  ASSERT_TRUE(first->log.waitFor("message:pong"));
  first.reset();

  auto second = std::make_unique<RecordingClient>(*controller->port(), clientKey, controller->server()->fingerprint());
  ASSERT_TRUE(second->log.waitFor("established"));
  // Answered only once the second session is the server's and the
  // pipeline's.
  second->send(WireMessage(ControlMessage(ControlMessage::Ping{2})));
  ASSERT_TRUE(second->log.waitFor("message:pong"));
  ASSERT_TRUE(runUntil([&] { return second->log.has("message:apps"); }));
  // Everything the main thread handed on is done, and what came back of it
  // has been served.
  controller->files().transferCount();
  scheduler->runPending();
  second->send(WireMessage(ControlMessage(ControlMessage::Ping{3})));
  ASSERT_TRUE(second->log.waitUntil([](const std::vector<std::string>& events) {
    return std::count(events.begin(), events.end(), "message:pong") == 2;
  }));

  EXPECT_TRUE(second->received<ControlMessage::FileDone>().empty());
  // The files themselves were saved: only the answers were dropped.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "Received"),
                          std::filesystem::directory_iterator()),
            count);
}

// Clipboard forwarding through the real bridge on the application's own
// clipboard (the offscreen platform's). The client's text is written
// whatever the sync; the desktop's changes go to the client only while it
// has sync on, and the session's end turns sync off.

struct ClipboardCase {
  const char* name;
  std::vector<bool> syncRequests;  // sent before the client's text
  bool changesSent;
};

TEST_F(DesktopControllerTest, ClipboardReachesTheDesktopAndChangesReachTheClientWhileSyncIsOn) {
  const ClipboardCase cases[] = {
      {"sync on", {true}, true},
      {"sync on, then off", {true, false}, false},
      {"sync never asked for", {}, false},
  };
  QClipboard& desktop = *QGuiApplication::clipboard();
  ClipboardBridge* bridge = nullptr;
  makeClipboard = [&bridge] {
    auto made = std::make_unique<ClipboardBridge>();
    bridge = made.get();
    return made;
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    desktop.clear();
    bridge = nullptr;
    makeSharing();
    ASSERT_NE(bridge, nullptr);
    auto client = connectClient();
    for (const bool on : t.syncRequests) {
      client->send(WireMessage(ControlMessage(ControlMessage::ClipboardSync{on})));
    }
    // The requests are handled in order: once the text is there, so is the
    // sync state.
    client->send(WireMessage(ControlMessage(ControlMessage::Clipboard{"from the phone", std::nullopt, false})));
    ASSERT_TRUE(runUntil([&] { return desktop.text() == QStringLiteral("from the phone"); }));
    EXPECT_EQ(bridge->isSyncing(), t.changesSent);

    desktop.setText(QStringLiteral("copied on the desk"));
    if (t.changesSent) {
      ASSERT_TRUE(runUntil([&] { return !client->received<ControlMessage::Clipboard>().empty(); }));
    }
    // The client's own text is not sent back; without sync nothing polls,
    // so the desk's change is never sent.
    const std::vector<ControlMessage::Clipboard> expected =
        t.changesSent ? std::vector<ControlMessage::Clipboard>{{"copied on the desk", std::nullopt, false}}
                      : std::vector<ControlMessage::Clipboard>{};
    EXPECT_EQ(client->received<ControlMessage::Clipboard>(), expected);

    client.reset();
    ASSERT_TRUE(runUntil([&] { return !controller->activeDeviceName(); }));
    EXPECT_FALSE(bridge->isSyncing());
    controller.reset();
    scheduler->runPending();
  }
}

// The host ends a session whose phone has stopped reading: its end is told
// only once the close has gone or the linger is over. A phone that
// connects meanwhile keeps everything of its own session when that older
// end comes: its name, its clipboard sync, its transfers and their
// answers, and its disconnect action without a countdown.

struct HostEndCase {
  const char* name;
  std::function<void(HostController&)> end;
};

TEST_F(DesktopControllerTest, AnOlderSessionsLateEndLeavesTheNewSessionWhole) {
  const HostEndCase cases[] = {
      {"disconnected on the computer", [](HostController& c) { c.disconnectDevice(); }},
      // As for a client of another version: a lost link, which starts a
      // countdown for a session that asked for an action.
      {"closed as a protocol error",
       [](HostController& c) { c.server()->activeLink()->close(CloseReason::protocolError); }},
  };
  QClipboard& desktop = *QGuiApplication::clipboard();
  ClipboardBridge* bridge = nullptr;
  makeClipboard = [&bridge] {
    auto made = std::make_unique<ClipboardBridge>();
    bridge = made.get();
    return made;
  };
  const auto tabletKey = Ed25519PrivateKey::generate();
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    desktop.clear();
    // Long enough that the first session's end waits for its phone.
    auto link = testSettings();
    link.timings.closeLinger = 60s;
    const auto backlog = moreThanTheKernelHolds();
    link.maxQueuedSendBytes = backlog + (std::size_t{8} << 20);
    auto& c = makeSharing(std::move(link));
    const auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    c.trust()->upsert(
        TrustedDevice{"Ben's tablet", Bytes(tabletKey.publicKey().begin(), tabletKey.publicKey().end()), now, now});

    auto phone = connectClient();
    const std::weak_ptr<HostLink> first = c.server()->activeLink();
    auto resume = phone->stopReading();
    // The close waits behind what the phone does not read.
    sendUnreadBacklog(*c.server()->activeLink(), backlog);
    t.end(c);
    ASSERT_TRUE(runUntil([&] { return !c.server()->activeLink(); }));

    RecordingClient tablet(*c.port(), tabletKey, c.server()->fingerprint());
    ASSERT_TRUE(runUntil([&] { return tablet.log.has("message:apps") && c.activeDeviceName() == "Ben's tablet"; }));
    const auto id = Uuid::random();
    tablet.send(WireMessage(ControlMessage(ControlMessage::ClipboardSync{true})));
    tablet.send(WireMessage(ControlMessage(ControlMessage::DisconnectAction{DisconnectAction::sleepDisplay})));
    tablet.send(WireMessage(ControlMessage(ControlMessage::FileStart{id, "half.txt", 6})));
    tablet.send(WireMessage(FileChunk{id, 0, Bytes{'a', 'b', 'c'}}));
    // Handed on to the main thread in order: once the transfer is open, the
    // sync and the action have been taken too.
    tablet.send(WireMessage(ControlMessage(ControlMessage::Ping{1})));
    ASSERT_TRUE(tablet.log.waitFor("message:pong"));
    ASSERT_TRUE(runUntil([&] { return c.files().transferCount() == 1; }));
    ASSERT_TRUE(first.lock() != nullptr) << "the first session ended before the tablet's requests";

    // The first phone reads its close and hangs up: its end reaches the
    // host now.
    resume.set_value();
    ASSERT_TRUE(runUntil([&] { return first.expired(); }));
    c.pipeline()->currentStats();
    scheduler->runPending();

    EXPECT_EQ(c.activeDeviceName(), "Ben's tablet");
    EXPECT_EQ(c.lastEvent(), isolatedName("Ben's tablet") + " connected");
    EXPECT_FALSE(c.disconnectCountdown().has_value());
    EXPECT_EQ(c.disconnectPolicy().phase(), DisconnectPolicy::Phase::active);
    EXPECT_TRUE(bridge->isSyncing());
    tablet.send(WireMessage(FileChunk{id, 3, Bytes{'d', 'e', 'f'}}));
    EXPECT_TRUE(runUntil([&] { return !tablet.received<ControlMessage::FileDone>().empty(); }, 5s));
    // Saved whole (named "half 2.txt" in the second case: the first one's is
    // there too).
    const auto done = tablet.received<ControlMessage::FileDone>();
    EXPECT_EQ(done.size(), 1u);
    for (const auto& answer : done) {
      EXPECT_EQ(answer.id, id);
      EXPECT_TRUE(answer.savedAs.has_value());
      EXPECT_EQ(answer.error, std::nullopt);
    }
    desktop.setText(QStringLiteral("copied on the desk"));
    EXPECT_TRUE(runUntil([&] { return !tablet.received<ControlMessage::Clipboard>().empty(); }, 5s));

    phone.reset();
    controller.reset();
    scheduler->runPending();
  }
}

// The real capture of a private X server and the real encoder: a client
// streams, is replaced, is told the host went view only, and sees the stop.

TEST_F(DesktopControllerTest, RealScreenIsStreamedToTheClientUntilTheHostStops) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  ASSERT_NO_FATAL_FAILURE(shareRealScreen(server));
  makeSharing();
  ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()); }));

  auto connect = [&] {
    auto client = std::make_unique<StreamClient>(Route::host("127.0.0.1", *controller->port()),
                                                 clientConfig(clientKey, controller->server()->fingerprint()),
                                                 StreamClient::Options{{VideoCodec::jpeg}, {}}, testSettings());
    client->start();
    return client;
  };
  auto hasVideo = [](const StreamClient& client) { return !client.received().videos().empty(); };

  auto first = connect();
  ASSERT_TRUE(runUntil([&] { return hasVideo(*first); }));
  const auto picture = decodeJpeg(first->received().videos().front().data);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);
  EXPECT_EQ(picture->height, 480);

  auto second = connect();
  ASSERT_TRUE(runUntil([&] { return first->received().closed.has_value(); }));
  EXPECT_EQ(describe(*first->received().closed), "closed(replaced)");
  ASSERT_TRUE(runUntil([&] { return hasVideo(*second) && controller->activeDeviceName(); }));

  controller->setAllowInputSetting(false);
  const ControlMessage::InputState viewOnly{
      false, std::string("View only. Turn on Allow control in Zelvo Dudazurer on your computer.")};
  ASSERT_TRUE(runUntil([&] {
    const auto states = second->received().controls<ControlMessage::InputState>();
    return !states.empty() && states.back() == viewOnly;
  }));

  controller->stop(CloseReason::hostStopped);
  ASSERT_TRUE(runUntil([&] { return second->received().closed.has_value(); }));
  EXPECT_EQ(describe(*second->received().closed), "closed(hostStopped)");
  EXPECT_EQ(controller->state(), SharingState::idle);
}

// A server without RandR 1.5 is no lost connection: its whole screen is the
// one display, shared and captured, with no virtual display; only a server
// that goes away asks for a restart.
TEST_F(DesktopControllerTest, AServerWithoutRandrIsSharedWholeAndOnlyItsLossAsksForARestart) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "RANDR"});
  ASSERT_TRUE(server.running());
  auto connection = testing::connectTo(server.display());
  ASSERT_TRUE(connection);
  const std::uint32_t root = connection->root();
  realDisplays = std::make_shared<DisplayServiceRandr>(scheduler, server.display());
  realCaptures = std::make_shared<CaptureFactoryX11>(server.display());
  makePhoneDisplay = [display = server.display()] { return std::make_unique<VirtualDisplayRandr>(display); };
  CapturedLog log;
  auto& c = makeSharing();
  ASSERT_TRUE(runUntil([&] { return static_cast<bool>(c.source()); }));
  EXPECT_FALSE(c.needsRelaunch());
  ASSERT_EQ(c.displays().size(), 1u);
  EXPECT_EQ(c.displays().front().id, root);
  EXPECT_EQ(c.displays().front().bounds, (Rect{0, 0, 640, 480}));
  EXPECT_EQ(c.selectedDisplayID(), root);
  EXPECT_EQ(c.captureUnavailableReason(), std::nullopt);

  auto client = connectClient();
  const auto lists = client->received<ControlMessage::Displays>();
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back().selected, root);
  c.pipeline()->onPhoneDisplay(true, 2.1667);
  scheduler->runPending();
  EXPECT_FALSE(c.phoneDisplayActive());
  EXPECT_NE(log.text().find("virtual display unavailable"), std::string::npos) << log.text();

  server.kill();
  ASSERT_TRUE(runUntil([&] { return c.state() == SharingState::idle; }));
  c.refreshDisplays();
  EXPECT_TRUE(c.needsRelaunch());
  EXPECT_EQ(c.captureUnavailableReason(), "Restart Zelvo Dudazurer on your computer to reconnect to the X server.");
}

// The connections that clients hold to the X server of `display` (":N"),
// as the server's end of them shows in this network namespace.
std::size_t xConnections(const std::string& display) {
  const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, name;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> name;
    // Connected, not the listener.
    if (state == "03" && (name == path || name == "@" + path)) ++count;
  }
  return count;
}

// The most connections seen while it watched.
class XConnectionWatch {
public:
  explicit XConnectionWatch(std::string display)
      : display_(std::move(display)), thread_([this] {
          std::unique_lock lock(mutex_);
          while (!stop_) {
            most_ = std::max(most_, xConnections(display_));
            wake_.wait_for(lock, 1ms);
          }
        }) {}
  ~XConnectionWatch() { most(); }
  std::size_t most() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return most_;
  }

private:
  std::string display_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::size_t most_ = 0;
  std::thread thread_;
};

// Capture of a real X server: a burst of display choices restarts capture
// once, so the connections to the server stay as few as for one restart.
TEST_F(DesktopControllerTest, ABurstOfDisplayChoicesKeepsTheXConnectionsBounded) {
  testing::XvfbProcess server({"-screen", "0", "1280x480x24"});
  ASSERT_TRUE(server.running());
  auto connection = testing::connectTo(server.display());
  ASSERT_TRUE(connection);
  auto writer = X11MonitorWriter::open(server.display());
  ASSERT_TRUE(writer);
  X11MonitorSpec right;
  right.name = connection->internAtom("zelvo test right half");
  right.x = 640;
  right.width = 640;
  right.height = 480;
  right.widthMm = 169;
  right.heightMm = 127;
  ASSERT_FALSE(writer->setMonitor(right));
  const auto monitors = queryMonitors(*connection);
  ASSERT_TRUE(monitors);
  const auto infos = displayInfos(*monitors);
  ASSERT_EQ(infos.size(), 2u);
  displays->setDisplays(infos);
  displays->setMainDisplayID(infos[0].id);
  realCaptures = std::make_shared<CaptureFactoryX11>(server.display());
  // The test's own two connections and nothing else yet.
  const auto own = xConnections(server.display());
  ASSERT_GE(own, 2u);

  makeSharing();
  ASSERT_TRUE(runUntil([&] { return controller->source() && controller->source()->info().id == infos[0].id; }));
  XConnectionWatch watch(server.display());
  for (std::size_t i = 0; i < 1000; ++i) {
    controller->pipeline()->onRemoteSelectDisplay(infos[i % 2 == 0 ? 0 : 1].id);
  }
  ASSERT_TRUE(runUntil([&] {
    return controller->selectedDisplayID() == infos[1].id && controller->source() &&
           controller->source()->info().id == infos[1].id;
  }));
  // A capture's connection and the input's, and one more while a
  // replacement starts.
  EXPECT_LE(watch.most(), own + 4);
}

// A private server like the test server: a 1920x1080 screen that can grow
// to 4096x2304; its clients are counted when given a log.
std::unique_ptr<testing::XvfbProcess> growableServer(const std::filesystem::path& clientLog = {}) {
  auto server =
      std::make_unique<testing::XvfbProcess>(std::vector<std::string>{"-screen", "0", "4096x2304x24"}, clientLog);
  if (!server->running()) return nullptr;
  const auto xrandr = [&](std::vector<std::string> more) {
    std::vector<std::string> command{"xrandr", "--display", server->display()};
    command.insert(command.end(), more.begin(), more.end());
    return testing::ChildProcess::run(command);
  };
  if (!xrandr({"--newmode", "1920x1080", "148.5", "1920", "2008", "2052", "2200", "1080", "1084", "1089", "1125"}) ||
      !xrandr({"--addmode", "screen", "1920x1080"}) ||
      !xrandr({"--output", "screen", "--mode", "1920x1080", "--primary", "--fb", "1920x1080"})) {
    return nullptr;
  }
  return server;
}

// The virtual display on X, counting the changes of exclusive mode (each a
// rework of the screen layout).
class CountingVirtualDisplay final : public VirtualDisplay {
public:
  explicit CountingVirtualDisplay(std::string xDisplay) : real_(std::move(xDisplay)) {}

  std::optional<std::uint32_t> create(const std::string& name, int width, int height) override {
    return real_.create(name, width, height);
  }
  void setExclusive(bool on) override {
    const bool before = real_.exclusive();
    real_.setExclusive(on);
    if (real_.exclusive() != before) ++changes;
  }
  void release() override { real_.release(); }
  std::optional<std::uint32_t> display() const override { return real_.display(); }
  bool exclusive() const override { return real_.exclusive(); }
  std::vector<std::uint32_t> onlineDisplayIDs() const override { return real_.onlineDisplayIDs(); }

  std::atomic<int> changes{0};

private:
  VirtualDisplayRandr real_;
};

struct ExclusiveBurstCase {
  const char* name;
  std::function<bool(std::size_t i)> value;
};

// A burst of exclusive mode requests on a real X server with the virtual
// display shared: the layout is reworked once, for the last message, which
// alone is answered, and no X connection is opened per message (a display
// refresh opens none); a ping is answered after it.
TEST_F(DesktopControllerTest, ABurstOfExclusiveModeRequestsReworksTheRealScreenOnce) {
  const ExclusiveBurstCase cases[] = {
      {"on and off", [](std::size_t i) { return i % 2 == 1; }},
      {"on, again and again", [](std::size_t) { return true; }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const auto log = folder.path() / "xvfb.log";
    std::filesystem::remove(log);
    auto server = growableServer(log);
    ASSERT_TRUE(server);
    realDisplays = std::make_shared<DisplayServiceRandr>(scheduler, server->display());
    realCaptures = std::make_shared<CaptureFactoryX11>(server->display());
    permissions = std::make_shared<PermissionCheckerX11>(server->display());
    CountingVirtualDisplay* phone = nullptr;
    makePhoneDisplay = [&phone, display = server->display()] {
      auto made = std::make_unique<CountingVirtualDisplay>(display);
      phone = made.get();
      return made;
    };
    makeSharing();
    ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()); }));
    auto client = connectClient();
    const auto states = [&] { return client->received<ControlMessage::PhoneDisplayState>(); };
    client->send(WireMessage(ControlMessage(ControlMessage::PhoneDisplay{true, 2.0})));
    ASSERT_TRUE(runUntil([&] {
      scheduler->advance(PhoneDisplayControl::pollInterval);
      return !states().empty() && states().back() == ControlMessage::PhoneDisplayState{true, false} &&
             controller->source() && controller->source()->info().id == phone->display();
    }));

    const auto opened = server->clientsConnected();
    const auto told = states().size();
    const int changes = phone->changes;
    for (std::size_t i = 0; i < 1000; ++i) controller->pipeline()->onPhoneDisplayExclusive(t.value(i));
    ASSERT_TRUE(runUntil([&] {
      return states().size() > told && states().back() == ControlMessage::PhoneDisplayState{true, true};
    }));
    // Whatever else would come has come by the answer to a ping.
    client->send(WireMessage(ControlMessage(ControlMessage::Ping{7})));
    ASSERT_TRUE(runUntil([&] { return client->log.has("message:pong"); }));
    scheduler->runPending();
    EXPECT_EQ(phone->changes - changes, 1);
    EXPECT_EQ(states().size(), told + 1);
    EXPECT_TRUE(phone->exclusive());
    EXPECT_LE(server->clientsConnected() - opened, 2u);

    client.reset();
    controller.reset();
    scheduler->runPending();
    realDisplays.reset();
    realCaptures.reset();
    permissions = std::make_shared<FakePermissionChecker>();
  }
}

// "As asked already" means as it exists: a virtual display that the
// computer's user removed is made again, and told, when the client asks for
// it again with the same name and size.
TEST_F(DesktopControllerTest, AVirtualDisplayRemovedByTheComputersUserIsMadeAgainWhenAskedAgain) {
  auto server = growableServer();
  ASSERT_TRUE(server);
  auto connection = testing::connectTo(server->display());
  ASSERT_TRUE(connection);
  realDisplays = std::make_shared<DisplayServiceRandr>(scheduler, server->display());
  realCaptures = std::make_shared<CaptureFactoryX11>(server->display());
  makePhoneDisplay = [display = server->display()] { return std::make_unique<VirtualDisplayRandr>(display); };
  makeSharing();
  ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()); }));
  const std::uint32_t screen = controller->selectedDisplayID();
  auto client = connectClient();
  const auto states = [&] { return client->received<ControlMessage::PhoneDisplayState>(); };
  const auto listed = [&](std::uint32_t id) {
    const auto monitors = queryMonitors(*connection);
    return monitors && findMonitor(*monitors, id).has_value();
  };
  const auto askAndAwaitTheAnswer = [&] {
    const auto told = states().size();
    client->send(WireMessage(ControlMessage(ControlMessage::PhoneDisplay{true, 2.0})));
    return runUntil([&] {
      scheduler->advance(PhoneDisplayControl::pollInterval);
      return states().size() == told + 1 && states().back() == ControlMessage::PhoneDisplayState{true, false};
    });
  };
  ASSERT_TRUE(askAndAwaitTheAnswer());
  const std::uint32_t phone = controller->selectedDisplayID();
  ASSERT_NE(phone, screen);
  ASSERT_TRUE(listed(phone));

  // The user shares the computer's own screen again and removes the virtual
  // display with a tool of the desktop.
  controller->selectDisplay(screen);
  ASSERT_TRUE(runUntil([&] { return controller->source() && controller->source()->info().id == screen; }));
  ASSERT_TRUE(
      testing::ChildProcess::run({"xrandr", "--display", server->display(), "--delmonitor", "Ana's phone display"}));
  ASSERT_FALSE(listed(phone));

  ASSERT_TRUE(askAndAwaitTheAnswer());
  EXPECT_TRUE(listed(phone));
  EXPECT_EQ(controller->selectedDisplayID(), phone);
  EXPECT_TRUE(controller->phoneDisplayActive());
  client.reset();
  controller.reset();
  scheduler->runPending();
  realDisplays.reset();
  realCaptures.reset();
}

// Session events from a fake logind and screen saver.

class LoginSessionEventsControllerTest : public DesktopControllerTest {
protected:
  void SetUp() override {
    qDBusRegisterMetaType<testing::SessionRef>();
    logind_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("logind"));
    ASSERT_TRUE(logind_.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(logind_.registerObject(QStringLiteral("/org/freedesktop/login1"), manager_.get(),
                                       QDBusConnection::ExportAllSlots));
    screenSaver_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("saver"));
    ASSERT_TRUE(screenSaver_.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    auto watch = std::make_shared<LoginSessionEventsLogind>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("system")),
        QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("session")));
    ASSERT_TRUE(runUntil([&] { return watch->followsSession(); }));
    loginSessionEvents = watch;
    sleepDelay = std::make_shared<SleepDelayLogind>(QDBusConnection(QStringLiteral("system")));
  }
  void TearDown() override {
    controller.reset();
    loginSessionEvents.reset();
    sleepDelay.reset();
    // Gone before its connection: dropping it makes QtDBus's thread let go of
    // every object still registered, which must not meet its end here.
    manager_.reset();
    for (const char* name : {"logind", "saver", "system", "session"}) QDBusConnection::disconnectFromBus(name);
  }

public:
  void emitSignal(QDBusConnection& from, const QString& path, const QString& interface, const QString& name,
                  const QVariantList& arguments) {
    auto message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    ASSERT_TRUE(from.send(message));
  }
  void prepareForSleep(bool start = true) {
    emitSignal(logind_, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
               QStringLiteral("PrepareForSleep"), {start});
  }
  void lock() {
    emitSignal(logind_, testing::testSessionPath, QStringLiteral("org.freedesktop.login1.Session"),
               QStringLiteral("Lock"), {});
  }
  void lockedHint() {
    emitSignal(logind_, testing::testSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
               QStringLiteral("PropertiesChanged"),
               {QStringLiteral("org.freedesktop.login1.Session"), QVariantMap{{QStringLiteral("LockedHint"), true}},
                QStringList{}});
  }
  void screenSaverStarts() {
    emitSignal(screenSaver_, QStringLiteral("/org/freedesktop/ScreenSaver"),
               QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), {true});
  }
  // A countdown from a session whose link was lost after it asked for it.
  void countdownRuns() {
    auto link = HostLink::create(FramedConnection::create(std::make_shared<FakeNetworkConnection>(
                                                              queue_->executor(), FakeNetworkConnection::Kind::stream),
                                                          queue_, false, 1 << 20),
                                 99, "fake:1");
    controller->server()->onSessionStart(link);
    controller->pipeline()->currentStats();  // the start reaches the main thread first
    scheduler->runPending();
    controller->pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
    controller->pipeline()->currentStats();
    scheduler->runPending();
    controller->server()->onSessionEnd(link, LinkError::timeout());
    controller->pipeline()->currentStats();
    scheduler->runPending();
    ASSERT_TRUE(controller->disconnectCountdown().has_value());
  }

public:
  testing::PrivateBus bus_;
  std::unique_ptr<testing::FakeLogindManager> manager_ = std::make_unique<testing::FakeLogindManager>();
  QDBusConnection logind_{QString()};
  QDBusConnection screenSaver_{QString()};
  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("test.links");
};

struct LockCase {
  const char* name;
  std::function<void(LoginSessionEventsControllerTest&)> raise;
};

TEST_F(LoginSessionEventsControllerTest, SleepLockAndScreenSaverEachCloseTheSessionAsLocked) {
  makeSharing();
  const std::vector<LockCase> cases = {
      {"sleep", [](LoginSessionEventsControllerTest& t) { t.prepareForSleep(); }},
      {"session lock", [](LoginSessionEventsControllerTest& t) { t.lock(); }},
      {"session's locked hint", [](LoginSessionEventsControllerTest& t) { t.lockedHint(); }},
      {"screen saver", [](LoginSessionEventsControllerTest& t) { t.screenSaverStarts(); }},
  };
  const std::string locked = "closed:" + LinkError::closed(CloseReason::sessionLocked).text();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto client = connectClient();
    test.raise(*this);
    EXPECT_TRUE(runUntil([&] { return client->log.has(locked); }));
    EXPECT_TRUE(runUntil([&] { return !controller->activeDeviceName(); }));
    // Closed by the host as locked: no display action follows.
    EXPECT_FALSE(controller->disconnectCountdown().has_value());
  }
}

TEST_F(LoginSessionEventsControllerTest, SleepCancelsTheCountdownAndTheScreenSaverDoesNot) {
  makeSharing();
  // Counts the locks that reach the controller's handler.
  int locks = 0;
  loginSessionEvents->onScreenLocked = [&locks, handler = loginSessionEvents->onScreenLocked] {
    ++locks;
    handler();
  };
  countdownRuns();
  screenSaverStarts();
  lock();
  ASSERT_TRUE(runUntil([&] { return locks == 2; }));
  scheduler->runPending();
  // With no session to close, a lock leaves the countdown running.
  EXPECT_TRUE(controller->disconnectCountdown().has_value());
  prepareForSleep();
  EXPECT_TRUE(runUntil([&] { return !controller->disconnectCountdown().has_value(); }));
}

TEST_F(LoginSessionEventsControllerTest, ASleepWaitsForTheSessionsCloseAndTheDelayIsTakenAgainOnWaking) {
  makeSharing();
  ASSERT_TRUE(runUntil([&] { return manager_->heldInhibitors() == 1; }));
  ASSERT_EQ(manager_->inhibitions.size(), 1u);
  EXPECT_EQ(manager_->inhibitions[0].what, QStringLiteral("sleep"));
  EXPECT_EQ(manager_->inhibitions[0].mode, QStringLiteral("delay"));
  EXPECT_EQ(manager_->inhibitions[0].who, QStringLiteral("Zelvo Dudazurer"));

  auto client = connectClient();
  prepareForSleep();
  // Let go only once the session has ended, its close sent.
  std::optional<bool> endedAtRelease;
  ASSERT_TRUE(runUntil([&] {
    if (manager_->heldInhibitors() != 0) return false;
    endedAtRelease = !controller->activeDeviceName().has_value();
    return true;
  }));
  EXPECT_TRUE(endedAtRelease.value_or(false));
  EXPECT_TRUE(
      runUntil([&] { return client->log.has("closed:" + LinkError::closed(CloseReason::sessionLocked).text()); }));

  // Taken again on waking; without a session the next sleep goes at once.
  prepareForSleep(false);
  ASSERT_TRUE(runUntil([&] { return manager_->heldInhibitors() == 1; }));
  EXPECT_EQ(manager_->inhibitions.size(), 2u);
  prepareForSleep();
  ASSERT_TRUE(runUntil([&] { return manager_->heldInhibitors() == 0; }));
  prepareForSleep(false);
  ASSERT_TRUE(runUntil([&] { return manager_->heldInhibitors() == 1; }));

  // Not sharing: nothing is held.
  controller->stop(CloseReason::hostStopped);
  EXPECT_TRUE(runUntil([&] { return manager_->heldInhibitors() == 0; }));
}

// Control ends, whatever ends it, at one moment: no key reaches the desktop
// after it, whichever path it takes (a picture's paste, typing, a key held
// down), and what the phone held down is let go of. The picture is decoded
// aside, and the test runs the main thread's Qt events (where the decoded
// picture comes back) only after the moment. A phone that does not read
// keeps the host's close waiting for the linger.

enum class Leaves { paste, typing, heldKey };

struct ControlEndCase {
  const char* name;
  Leaves leaves;
  bool stopsReading;
  // Ends control and returns once the moment has passed on the host.
  std::function<void(StreamClient& phone)> end;
};

TEST_F(LoginSessionEventsControllerTest, NoKeyReachesTheDesktopOnceControlHasEnded) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  ASSERT_NO_FATAL_FAILURE(shareRealScreen(server));
  ClipboardBridge* bridge = nullptr;
  makeClipboard = [&bridge, display = server.display()] {
    auto made = std::make_unique<ClipboardBridge>(display);
    bridge = made.get();
    return made;
  };
  const auto tabletKey = Ed25519PrivateKey::generate();
  // Runs only the controller's scheduler, not Qt's events.
  const auto runSchedulerUntil = [this](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      scheduler->runPending();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  const auto tabletConnects = [&] {
    const auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    controller->trust()->upsert(
        TrustedDevice{"Ben's tablet", Bytes(tabletKey.publicKey().begin(), tabletKey.publicKey().end()), now, now});
    auto made = std::make_shared<RecordingClient>(*controller->port(), tabletKey, controller->server()->fingerprint());
    EXPECT_TRUE(runSchedulerUntil([&] { return controller->activeDeviceName() == "Ben's tablet"; }));
    return made;
  };
  const auto lockedWithTheSessionGone = [this](StreamClient&) {
    lock();
    EXPECT_TRUE(runUntil([&] { return !controller->server()->activeLink(); }));
  };
  const auto controlTurnedOff = [this](StreamClient&) { controller->setAllowInputSetting(false); };
  std::shared_ptr<RecordingClient> tablet;

  const ControlEndCase cases[] = {
      {"a picture pasted, then control turned off", Leaves::paste, false, controlTurnedOff},
      {"a picture pasted, then the session ended", Leaves::paste, false,
       [&](StreamClient& phone) {
         phone.close(CloseReason::userDisconnected);
         EXPECT_TRUE(runSchedulerUntil([&] { return !controller->activeDeviceName(); }));
       }},
      {"a picture pasted, then a second device connects", Leaves::paste, false,
       [&](StreamClient&) { tablet = tabletConnects(); }},
      {"typing, then the screen locked with a phone that does not read", Leaves::typing, true,
       lockedWithTheSessionGone},
      {"typing, then Disconnect with a phone that does not read", Leaves::typing, true,
       [this](StreamClient&) {
         controller->disconnectDevice();
         EXPECT_TRUE(runUntil([&] { return !controller->server()->activeLink(); }));
       }},
      {"a key held down, then control turned off", Leaves::heldKey, false, controlTurnedOff},
      {"a key held down, then the screen locked with a phone that does not read", Leaves::heldKey, true,
       lockedWithTheSessionGone},
  };
  const Bytes picture = [] {
    QImage image(2400, 1600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 7 % 256, y * 3 % 256, (x ^ y) % 256));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.begin(), bytes.end());
  }();

  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    settings->setBool("allowInput", true);
    QGuiApplication::clipboard()->clear();
    testing::X11EventWindow window(server.display());
    ASSERT_TRUE(window.ok());
    auto link = testSettings();
    // Longer than the test: a close to a phone that does not read waits.
    link.timings.closeLinger = 60s;
    const auto backlog = moreThanTheKernelHolds();
    link.maxQueuedSendBytes = backlog + (std::size_t{8} << 20);
    makeSharing(std::move(link));
    ASSERT_TRUE(runUntil([&] { return static_cast<bool>(controller->source()); }));

    StreamClient phone(Route::host("127.0.0.1", *controller->port()),
                       clientConfig(clientKey, controller->server()->fingerprint()),
                       StreamClient::Options{{VideoCodec::jpeg}, {}}, testSettings());
    phone.start();
    ASSERT_TRUE(runUntil([&] {
      const auto states = phone.received().controls<ControlMessage::InputState>();
      return controller->activeDeviceName() && !states.empty() && states.back().allowed;
    }));

    switch (t.leaves) {
      case Leaves::paste:
        phone.send(ControlMessage::Clipboard{std::nullopt, picture, true});
        ASSERT_TRUE(runSchedulerUntil([&] { return bridge->isDecoding(); }));
        break;
      case Leaves::typing:
        // Seconds of typing, far longer than the test takes to end it.
        for (int i = 0; i < 3; ++i) phone.send(ControlMessage::Text{Uuid::random(), std::string(2000, 'a')});
        ASSERT_NE(window.waitForType(XCB_KEY_PRESS), nullptr);
        break;
      case Leaves::heldKey:
        // Shift: the server does not repeat it while it is held.
        phone.sendInput(InputAction::Key{KeyCode::shift, true, {}});
        ASSERT_NE(window.waitForType(XCB_KEY_PRESS), nullptr);
        break;
    }
    std::optional<std::promise<void>> resume;
    if (t.stopsReading) {
      resume = phone.stopReading();
      // The close waits behind what the phone does not read.
      sendUnreadBacklog(*controller->server()->activeLink(), backlog);
    }

    t.end(phone);
    // The step under way when the moment came is over and its keys are at
    // the server; what comes after the mark came after the moment.
    controller->pipeline()->currentStats();
    window.mark();

    // What was left runs its course: the picture comes back decoded, and the
    // pipeline takes turns at its backlog.
    if (t.leaves == Leaves::paste) {
      ASSERT_TRUE(runUntil([&] { return !bridge->isDecoding(); }));
      // Written (the clipboard may change), pressed nowhere.
      const QMimeData* written = QGuiApplication::clipboard()->mimeData();
      EXPECT_TRUE(written && written->hasFormat(QStringLiteral("image/png")));
    }
    for (int turn = 0; turn < 20; ++turn) controller->pipeline()->currentStats();
    scheduler->runPending();

    std::vector<std::string> after;
    bool marked = false;
    for (const auto& event : window.drain()) {
      if (testing::X11EventWindow::isMark(*event)) {
        marked = true;
      } else if (marked && (event->response_type & 0x7F) == XCB_KEY_PRESS) {
        after.push_back(std::to_string(reinterpret_cast<const xcb_key_press_event_t&>(*event).detail));
      }
    }
    EXPECT_TRUE(marked);
    EXPECT_EQ(after, std::vector<std::string>{}) << "keys pressed after control ended";
    EXPECT_EQ(window.pressedKeyCount(), 0) << "a key is still held";

    if (resume) resume->set_value();
    tablet.reset();
    controller.reset();
    scheduler->runPending();
  }
}

// The network watch in the test's namespace, with a local relay.

// The real watch, counting the paths it reports (so that the test knows a
// change has been seen before it looks at the relays). The count is shared:
// the watch belongs to the controller, which the fixture ends after the
// test's own variables, and it may still report meanwhile.
class CountingWatch final : public NetworkWatch {
public:
  explicit CountingWatch(std::shared_ptr<std::atomic<int>> reports) : reports_(std::move(reports)) {}
  void start() override {
    inner_.onPath = [this](const NetworkPath& path) {
      if (auto handler = onPath) handler(path);
      ++*reports_;
    };
    inner_.start();
  }

private:
  std::shared_ptr<std::atomic<int>> reports_;
  NetworkWatchNetlink inner_;
};

TEST_F(DesktopControllerTest, NetworkChangesReconnectTheRelaysOncePerChange) {
  ASSERT_EQ(ip({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"}), 0);
  ASSERT_EQ(ip({"addr", "add", "10.77.0.2/24", "dev", "zv0"}), 0);
  ASSERT_EQ(ip({"link", "set", "zv1", "up"}), 0);
  ASSERT_EQ(ip({"link", "set", "zv0", "up"}), 0);
  ASSERT_EQ(ip({"route", "add", "default", "via", "10.77.0.1", "dev", "zv0"}), 0);

  LocalRelay relay;  // on this namespace's loopback
  auto reports = std::make_shared<std::atomic<int>>(0);
  makeNetworkWatch = [reports] { return std::make_unique<CountingWatch>(reports); };
  CapturedLog log;
  makeSharing(testSettings({relay.base()}));
  ASSERT_TRUE(relay.waitFor([](const LocalRelay::Stats& stats) { return stats.controlsAccepted == 1; }));
  ASSERT_TRUE(runUntil([&] { return *reports >= 1; }));
  scheduler->runPending();

  auto reconnects = [&] {
    const auto text = log.text();
    int count = 0;
    for (auto at = text.find("reconnect: network changed"); at != std::string::npos;
         at = text.find("reconnect: network changed", at + 1)) {
      ++count;
    }
    return count;
  };
  // Runs `change` and the main thread until the watch reported after it. One
  // change can come as several reports, so the waits below keep running the
  // main thread too.
  auto change = [&](std::vector<std::string> arguments) {
    const int before = *reports;
    ASSERT_EQ(ip(std::move(arguments)), 0);
    ASSERT_TRUE(runUntil([&] { return *reports > before; }));
    scheduler->runPending();
  };

  change({"route", "replace", "default", "via", "10.77.0.254", "dev", "zv0", "onlink"});
  ASSERT_TRUE(runUntil([&] { return relay.stats().controlsAccepted == 2; }));
  // An address added: the same signature, no reconnection.
  change({"addr", "add", "10.77.0.3/24", "dev", "zv0"});
  // The link drops (unsatisfied, ignored) and comes back the same.
  change({"link", "set", "zv0", "down"});
  ASSERT_EQ(ip({"link", "set", "zv0", "up"}), 0);
  change({"route", "replace", "default", "via", "10.77.0.254", "dev", "zv0", "onlink"});
  // Back to the first gateway: the second reconnection.
  change({"route", "replace", "default", "via", "10.77.0.1", "dev", "zv0"});
  ASSERT_TRUE(runUntil([&] { return relay.stats().controlsAccepted == 3; }));
  EXPECT_EQ(reconnects(), 2);
  EXPECT_EQ(relay.stats().controlsAccepted, 3);

  // Waking reconnects whatever the network did.
  static_cast<FakeLoginSessionEvents&>(*loginSessionEvents).didWake();
  ASSERT_TRUE(runUntil([&] { return relay.stats().controlsAccepted == 4; }));
  EXPECT_NE(log.text().find("reconnect: woke from sleep"), std::string::npos);
}

}  // namespace
}  // namespace zelvo
