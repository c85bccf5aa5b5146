#include "app/host/host_controller.h"

#include "app/session/audio/audio_relay.h"
#include "core/link/client_link.h"
#include "core/link/device_name.h"
#include "core/link/fingerprint.h"
#include "core/link/framed_connection.h"
#include "core/link/host_link.h"
#include "tests/support/captured_log.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_app_catalog.h"
#include "tests/support/fake_capture_factory.h"
#include "tests/support/fake_display_service.h"
#include "tests/support/fake_display_sleeper.h"
#include "tests/support/fake_idle_clock.h"
#include "tests/support/fake_local_addresses.h"
#include "tests/support/fake_main_scheduler.h"
#include "tests/support/fake_network_connection.h"
#include "tests/support/fake_permission_checker.h"
#include "tests/support/fake_power_inhibitor.h"
#include "tests/support/fake_relauncher.h"
#include "tests/support/fake_running_apps.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fake_virtual_display.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sched.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using SharingState = HostState::SharingState;

// A phone on loopback presenting the controller's invitation; it waits
// for the user's answer.
struct PairingPhone {
  Ed25519PrivateKey key = Ed25519PrivateKey::generate();
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.phone");
  std::shared_ptr<ClientLink> link;
  ~PairingPhone() {
    queue->sync([&] { link.reset(); });
  }
};

// A controller on fakes, with a main thread that the test drives and clocks
// that follow it. `suspended` is time the machine slept: the boot clock
// counts it, the scheduler does not.
class ControllerTest : public ::testing::Test {
protected:
  ControllerTest() {
    displays->setDisplays({FakeDisplayService::display(1, "Built-in"), FakeDisplayService::display(2, "Side", 1920)});
    displays->setMainDisplayID(1);
    addresses->setAddresses({{"eth0", "192.168.1.20", true, false}, {"lo", "127.0.0.1", true, true}});
  }

  ~ControllerTest() override {
    controller.reset();
    scheduler->runPending();
  }

  HostController& make() {
    HostController::Parts parts;
    parts.services.scheduler = scheduler;
    parts.services.settings = settings;
    parts.services.permissions = permissions;
    parts.services.powerInhibitor = inhibitor;
    parts.services.idleClock = idle;
    parts.services.displaySleeper = sleeper;
    parts.services.localAddresses = addresses;
    parts.services.relauncher = relauncher;
    parts.services.displays = displays;
    parts.services.captures = captures;
    parts.services.appCatalog = catalog;
    parts.services.runningApps = running;
    parts.trustFile = folder.path() / "trusted-devices.json";
    parts.hostName = "Desk";
    parts.link.listenAddress = listenAddress;
    // No relay unless a test names one: nothing leaves the loopback interface.
    parts.link.relayBases = relayBases;
    parts.receivedFilesFolder = folder.path() / "Received";
    parts.bootNow = [this] { return BootClock::time_point(1000s) + scheduler->now() + suspended; };
    parts.steadyNow = [this] { return std::chrono::steady_clock::time_point(1000s) + scheduler->now(); };
    parts.quitApplication = [this] { ++quits; };
    parts.makePhoneDisplay = makePhoneDisplay;
    parts.makeAudioRelay = [this] {
      ++relaysMade;
      return AudioRelay::create();
    };
    controller = std::make_unique<HostController>(std::move(parts));
    return *controller;
  }

  // Makes the controller and lets it start sharing as at launch.
  HostController& makeSharing() {
    make();
    scheduler->runPending();
    EXPECT_EQ(controller->state(), SharingState::sharing);
    return *controller;
  }

  // A session's link as the server hands it over (not connected to anyone;
  // the server has no active link, so nothing is sent to it).
  std::shared_ptr<HostLink> link() {
    auto connection = std::make_shared<FakeNetworkConnection>(queue->executor(), FakeNetworkConnection::Kind::stream);
    auto framed = FramedConnection::create(connection, queue, false, 1 << 20);
    return HostLink::create(framed, ++sessions_, "fake:1");
  }

  void sessionStarts(const std::shared_ptr<HostLink>& session) {
    controller->server()->onSessionStart(session);
    settle();
  }
  void sessionEnds(const std::shared_ptr<HostLink>& session, std::optional<LinkError> error) {
    controller->server()->onSessionEnd(session, std::move(error));
    settle();
  }
  // A new sharing controller, with a fresh display and nobody at the
  // computer, whose session has asked for the display to sleep when it ends.
  std::shared_ptr<HostLink> sessionAskingForSleep() {
    sleeper = std::make_shared<FakeDisplaySleeper>();
    idle->setIdle(std::nullopt);
    makeSharing();
    auto session = link();
    sessionStarts(session);
    controller->pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
    return session;
  }
  // Runs the main thread's work until `done`, while the server's and the
  // clients' queues work on their own threads; false if it never is.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      scheduler->runPending();
      std::this_thread::yield();
    }
    return true;
  }
  std::unique_ptr<PairingPhone> phonePairing(HostController& c) {
    c.createInvitation();
    const auto invitation = *c.invitation();
    auto phone = std::make_unique<PairingPhone>();
    ClientLink::Config config{phone->key, "Phone", invitation.hostFingerprint,
                              ClientHandshake::InvitationSecret{invitation.id, invitation.secret}};
    phone->queue->sync([&] {
      phone->link =
          ClientLink::create(Route::host("127.0.0.1", c.server()->port().value_or(0)), std::move(config), phone->queue);
      phone->link->start(20s);
    });
    return phone;
  }

  // The client's virtual display made, listed and selected.
  void virtualDisplayAdopted() {
    controller->pipeline()->onPhoneDisplay(true, 2.0);
    settle();
    scheduler->advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries);
    settle();
    ASSERT_TRUE(controller->phoneDisplayActive());
  }

  // Lets the pipeline's queue finish what it was given, then runs the main
  // thread's work, then lets the file receiver's queue finish what that
  // gave it and runs what came back.
  void settle() {
    controller->pipeline()->currentStats();
    scheduler->runPending();
    controller->files().transferCount();
    scheduler->runPending();
  }

  std::shared_ptr<FakeMainScheduler> scheduler = std::make_shared<FakeMainScheduler>();
  std::shared_ptr<FakeSettingsStore> settings = std::make_shared<FakeSettingsStore>();
  std::shared_ptr<FakePermissionChecker> permissions = std::make_shared<FakePermissionChecker>();
  std::shared_ptr<FakePowerInhibitor> inhibitor = std::make_shared<FakePowerInhibitor>();
  std::shared_ptr<FakeIdleClock> idle = std::make_shared<FakeIdleClock>();
  std::shared_ptr<FakeDisplaySleeper> sleeper = std::make_shared<FakeDisplaySleeper>();
  std::shared_ptr<FakeLocalAddresses> addresses = std::make_shared<FakeLocalAddresses>();
  std::shared_ptr<FakeRelauncher> relauncher = std::make_shared<FakeRelauncher>();
  std::shared_ptr<FakeDisplayService> displays = std::make_shared<FakeDisplayService>();
  std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
  std::shared_ptr<FakeAppCatalog> catalog = std::make_shared<FakeAppCatalog>();
  std::shared_ptr<FakeRunningApps> running = std::make_shared<FakeRunningApps>();
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.links");
  TempFolder folder;
  std::string listenAddress = "127.0.0.1";
  std::vector<std::string> relayBases;
  std::chrono::nanoseconds suspended{0};
  std::function<std::unique_ptr<VirtualDisplay>()> makePhoneDisplay;
  // The virtual display the controller made last, for the test to look at.
  FakeVirtualDisplay* const& keepPhoneDisplay() {
    madePhoneDisplay_ = nullptr;
    makePhoneDisplay = [this] {
      auto made = std::make_unique<FakeVirtualDisplay>();
      madePhoneDisplay_ = made.get();
      return made;
    };
    return madePhoneDisplay_;
  }
  FakeVirtualDisplay* madePhoneDisplay_ = nullptr;
  std::unique_ptr<HostController> controller;
  int quits = 0;
  int relaysMade = 0;
  std::uint64_t sessions_ = 0;
};

// Start-up.

TEST_F(ControllerTest, InitializerPublishesDefaultsAndStartsOnALaterTurn) {
  permissions->setAccessibility(false);
  auto& c = make();
  EXPECT_EQ(c.state(), SharingState::idle);
  EXPECT_TRUE(c.screenPermission());
  EXPECT_FALSE(c.accessibility());
  EXPECT_TRUE(c.displays().empty());
  EXPECT_EQ(c.selectedDisplayID(), 1u);
  EXPECT_FALSE(c.needsRelaunch());
  EXPECT_TRUE(c.allowInput());
  EXPECT_TRUE(c.shareOnLaunch());
  EXPECT_TRUE(c.keepAwake());
  EXPECT_TRUE(c.allowRemoteDisplaySwitch());
  EXPECT_TRUE(c.remoteAccess());
  EXPECT_TRUE(c.allowDisconnectActions());
  EXPECT_EQ(c.relayState(), RelayAgent::State::off());
  EXPECT_FALSE(c.invitation());
  EXPECT_FALSE(c.pendingApproval());
  EXPECT_TRUE(c.devices().empty());
  EXPECT_FALSE(c.activeDeviceName());
  EXPECT_EQ(c.stats(), StreamPipeline::Stats{});
  EXPECT_EQ(c.stats().codec, "\u2013");
  EXPECT_FALSE(c.port());
  EXPECT_FALSE(c.lastEvent());
  EXPECT_FALSE(c.disconnectCountdown());
  EXPECT_FALSE(c.phoneDisplayActive());
  EXPECT_EQ(c.hostName(), "Desk");
  EXPECT_FALSE(c.hostShortCode().empty());
  EXPECT_EQ(c.disconnectPolicy().phase(), DisconnectPolicy::Phase::idle);

  // The display refresh was queued first, the start after it.
  EXPECT_EQ(scheduler->postedWaiting(), 2u);
  scheduler->runPending();
  EXPECT_EQ(c.displays().size(), 2u);
  EXPECT_EQ(c.state(), SharingState::sharing);
  ASSERT_EQ(captures->sources().size(), 1u);
  EXPECT_EQ(captures->sources()[0].display.id, 1u);
  EXPECT_TRUE(captures->lastSource()->isRunning());
  EXPECT_TRUE(inhibitor->held());
  EXPECT_EQ(inhibitor->reasons(), std::vector<std::string>{"Zelvo is sharing this screen"});
}

TEST_F(ControllerTest, ShareOnLaunchOffComesUpIdleButRefreshesTheDisplays) {
  settings->setBool("shareOnLaunch", false);
  auto& c = make();
  scheduler->runPending();
  EXPECT_EQ(c.state(), SharingState::idle);
  EXPECT_EQ(c.displays().size(), 2u);
  EXPECT_TRUE(captures->sources().empty());
}

struct SettingReadCase {
  const char* name;
  std::function<void(FakeSettingsStore&)> stored;
  bool expected;
};

TEST_F(ControllerTest, StoredSwitchesReadAsOnUnlessABooleanSaysOtherwise) {
  const char* keys[] = {"allowInput", "shareOnLaunch", "remoteAccess", "allowDisconnectActions"};
  for (const char* key : keys) {
    const SettingReadCase cases[] = {
        {"absent", [](FakeSettingsStore&) {}, true},
        {"true", [key](FakeSettingsStore& s) { s.setBool(key, true); }, true},
        {"false", [key](FakeSettingsStore& s) { s.setBool(key, false); }, false},
        {"string or number", [key](FakeSettingsStore& s) { s.setNonBoolean(key); }, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(key) + ": " + c.name);
      settings = std::make_shared<FakeSettingsStore>();
      c.stored(*settings);
      auto& made = make();
      const std::map<std::string, bool> read{{"allowInput", made.allowInput()},
                                             {"shareOnLaunch", made.shareOnLaunch()},
                                             {"remoteAccess", made.remoteAccess()},
                                             {"allowDisconnectActions", made.allowDisconnectActions()}};
      EXPECT_EQ(read.at(key), c.expected);
      controller.reset();
      scheduler->runPending();
    }
  }
}

TEST_F(ControllerTest, SettingsStoreAndRunTheirEffectOnEveryAssignment) {
  auto& c = makeSharing();
  c.setAllowInputSetting(true);
  c.setAllowInputSetting(true);
  c.setRemoteAccessSetting(false);
  c.setShareOnLaunchSetting(false);
  c.setAllowDisconnectActionsSetting(true);
  EXPECT_EQ(settings->writes(), (std::vector<std::pair<std::string, bool>>{{"allowInput", true},
                                                                           {"allowInput", true},
                                                                           {"remoteAccess", false},
                                                                           {"shareOnLaunch", false},
                                                                           {"allowDisconnectActions", true}}));
  // Keep awake is not stored; its effect follows every assignment.
  c.setKeepAwakeSetting(false);
  EXPECT_FALSE(inhibitor->held());
  c.setKeepAwakeSetting(true);
  EXPECT_TRUE(inhibitor->held());
  c.setKeepAwakeSetting(true);
  EXPECT_EQ(inhibitor->acquireCalls(), 2u);
  EXPECT_EQ(settings->writes().size(), 5u);
}

TEST_F(ControllerTest, PermissionChangesAreNoticedByThePollAndTold) {
  permissions->setAccessibility(false);
  auto& c = makeSharing();
  EXPECT_FALSE(c.accessibility());
  permissions->setAccessibility(true);
  scheduler->advance(1499ms);
  EXPECT_FALSE(c.accessibility());
  scheduler->advance(1ms);
  EXPECT_TRUE(c.accessibility());
  EXPECT_EQ(c.lastEvent(), "Accessibility is on \u2014 your iPhone can control this computer.");

  // With both granted the poll does nothing; a refresh notices a loss.
  permissions->setAccessibility(false);
  scheduler->advance(3000ms);
  EXPECT_TRUE(c.accessibility());
  c.refreshPermissions();
  EXPECT_FALSE(c.accessibility());
  EXPECT_EQ(c.lastEvent(), "Accessibility was turned off.");

  // Screen access lost: the display list empties at the refresh that follows.
  permissions->setScreenRecording(false);
  c.refreshPermissions();
  EXPECT_FALSE(c.screenPermission());
  scheduler->runPending();
  EXPECT_TRUE(c.displays().empty());
  EXPECT_EQ(c.captureUnavailableReason(),
            "Start Zelvo Dudazurer in an X11 session on your computer to see its screen: a Wayland-only session has no "
            "capture.");
}

// Starting and stopping.

TEST_F(ControllerTest, StartWhileStartingOrAnInvitationDuringStartDoesNotStartAgain) {
  settings->setBool("shareOnLaunch", false);
  auto& c = make();
  scheduler->runPending();
  c.start();
  EXPECT_EQ(c.state(), SharingState::starting);
  c.start();
  c.createInvitation();
  EXPECT_EQ(c.state(), SharingState::starting);
  scheduler->runPending();
  EXPECT_EQ(c.state(), SharingState::sharing);
  EXPECT_EQ(captures->makeSourceCalls(), 1u);
}

TEST_F(ControllerTest, ListenerThatCannotBeCreatedGivesTheErrorState) {
  listenAddress = "not-an-address";
  auto& c = make();
  scheduler->runPending();
  EXPECT_EQ(c.state(), SharingState::error);
  EXPECT_EQ(c.stateError(), QString("Couldn't start: Invalid argument"));
  EXPECT_TRUE(captures->sources().empty());
  EXPECT_FALSE(inhibitor->held());
}

TEST_F(ControllerTest, ListenerStatesOnlyAFailureEndsSharingAndEachRepublishesThePort) {
  auto& c = makeSharing();
  // The real listener's own ready state is in by then.
  c.server()->queue()->sync([] {});
  for (const auto& state : {ListenerState::ready(), ListenerState::cancelled()}) {
    c.server()->onListenerState(state);
    scheduler->runPending();
    EXPECT_EQ(c.state(), SharingState::sharing) << state.text();
    EXPECT_TRUE(c.port());
    EXPECT_EQ(c.port(), c.server()->port());
  }
  c.server()->onListenerState(ListenerState::failed("Too many open files"));
  scheduler->runPending();
  EXPECT_EQ(c.state(), SharingState::error);
  EXPECT_EQ(c.stateError(), QString("Couldn't start listening: failed(Too many open files)"));
  EXPECT_EQ(c.port(), c.server()->port());
}

TEST_F(ControllerTest, StopCancelsTheCountdownRevokesTheInvitationAndReleasesTheAssertion) {
  auto& c = makeSharing();
  // A lost session that asked for the display to sleep: the countdown runs.
  auto session = link();
  sessionStarts(session);
  c.pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
  sessionEnds(session, LinkError::timeout());
  ASSERT_TRUE(c.disconnectCountdown());
  c.createInvitation();
  ASSERT_TRUE(c.invitation());
  ASSERT_TRUE(c.invitations()->current());
  c.stop(CloseReason::hostStopped);
  EXPECT_EQ(c.state(), SharingState::idle);
  EXPECT_FALSE(c.invitation());
  // Revoked, not only hidden: the code no longer pairs.
  EXPECT_FALSE(c.invitations()->current());
  EXPECT_TRUE(c.invitationQR().isNull());
  EXPECT_FALSE(c.disconnectCountdown());
  scheduler->advance(DisconnectPolicy::disconnectGrace + 1s);
  EXPECT_EQ(sleeper->sleepCalls(), 0u);
  EXPECT_FALSE(inhibitor->held());
  EXPECT_FALSE(captures->lastSource()->isRunning());
  EXPECT_FALSE(c.source());
  EXPECT_FALSE(c.activeDeviceName());
  EXPECT_EQ(c.disconnectPolicy().phase(), DisconnectPolicy::Phase::idle);
  // The start task of a start that a stop overtook does nothing.
  c.start();
  c.stop(CloseReason::hostStopped);
  scheduler->runPending();
  EXPECT_EQ(c.state(), SharingState::idle);
}

TEST_F(ControllerTest, CaptureFailureLeavesSharingWithoutASource) {
  captures->setNextStartFailure(std::string("no shared memory"));
  auto& c = makeSharing();
  scheduler->runPending();
  EXPECT_EQ(c.state(), SharingState::sharing);
  EXPECT_FALSE(c.source());
  EXPECT_EQ(c.lastEvent(), "Capture failed: no shared memory");
}

struct CaptureStopCase {
  const char* name;
  std::uint32_t shared;
  CaptureStopCause cause;
  SharingState stateAfter;
  std::optional<std::uint32_t> nextSource;
};

TEST_F(ControllerTest, CaptureThatStopsByItselfIsReplacedOrEndsSharing) {
  const CaptureStopCase cases[] = {
      {"display online, capture lost", 1, CaptureStopCause::connectionLost, SharingState::idle, std::nullopt},
      {"side display unplugged: the main one", 2, CaptureStopCause::monitorRemoved, SharingState::sharing, 1u},
      {"main display unplugged: the other", 1, CaptureStopCause::monitorRemoved, SharingState::sharing, 2u},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    captures = std::make_shared<FakeCaptureFactory>();
    auto& c = makeSharing();
    c.selectDisplay(t.shared);
    scheduler->runPending();
    const auto before = captures->sources().size();
    captures->stopSource(before - 1, CaptureStop{t.cause, "the message does not decide"});
    scheduler->runPending();
    EXPECT_EQ(c.state(), t.stateAfter);
    if (t.nextSource) {
      ASSERT_EQ(captures->sources().size(), before + 1);
      EXPECT_EQ(captures->sources().back().display.id, *t.nextSource);
      EXPECT_EQ(c.selectedDisplayID(), *t.nextSource);
    } else {
      EXPECT_EQ(captures->sources().size(), before);
      EXPECT_FALSE(c.source());
    }
    controller.reset();
    scheduler->runPending();
  }
}

TEST_F(ControllerTest, StopOfAReplacedSourceIsIgnored) {
  auto& c = makeSharing();
  c.selectDisplay(2);
  scheduler->runPending();
  ASSERT_EQ(captures->sources().size(), 2u);
  captures->stopSource(0, CaptureStop{CaptureStopCause::connectionLost, "late"});
  scheduler->runPending();
  EXPECT_EQ(c.state(), SharingState::sharing);
  EXPECT_EQ(c.source(), captures->sources()[1].source);
}

// Displays.

TEST_F(ControllerTest, RefreshRepairsTheSelection) {
  auto& c = makeSharing();
  // A display plugged in: the selection stays.
  displays->change({FakeDisplayService::display(1, "Built-in"), FakeDisplayService::display(2, "Side", 1920),
                    FakeDisplayService::display(3, "TV", 3840)},
                   1);
  EXPECT_EQ(c.displays().size(), 3u);
  EXPECT_EQ(c.state(), SharingState::sharing);
  // The shared display vanished: sharing stops, the main display is chosen.
  c.selectDisplay(3);
  scheduler->runPending();
  displays->change({FakeDisplayService::display(1, "Built-in")}, 1);
  EXPECT_EQ(c.state(), SharingState::idle);
  EXPECT_EQ(c.selectedDisplayID(), 1u);
  // No main display listed: the first one.
  c.selectDisplay(9);
  displays->change({FakeDisplayService::display(4, "A"), FakeDisplayService::display(5, "B")}, 1);
  EXPECT_EQ(c.selectedDisplayID(), 4u);
  // An empty list leaves the selection.
  displays->change({}, 1);
  EXPECT_EQ(c.selectedDisplayID(), 4u);
  EXPECT_EQ(c.captureUnavailableReason(), "Zelvo Dudazurer can't find a display to share.");
}

TEST_F(ControllerTest, ClientSelectsOnlyListedDisplaysAndOnlyWhenAllowed) {
  auto& c = makeSharing();
  auto remote = [&](std::uint32_t id) {
    c.pipeline()->onRemoteSelectDisplay(id);
    scheduler->runPending();
  };
  remote(9);
  EXPECT_EQ(c.selectedDisplayID(), 1u);
  c.setAllowRemoteDisplaySwitchSetting(false);
  remote(2);
  EXPECT_EQ(c.selectedDisplayID(), 1u);
  c.setAllowRemoteDisplaySwitchSetting(true);
  remote(2);
  EXPECT_EQ(c.selectedDisplayID(), 2u);
  EXPECT_EQ(captures->sources().back().display.id, 2u);
}

// Invitations.

TEST_F(ControllerTest, InvitationWhileIdleStartsSharingAndOffersTheRoutes) {
  // Another program holds the default port: the listener gets another, and
  // the routes must carry that one. In a network namespace of the test's own
  // (root) no other test or test run holds it, so this hold must take; the
  // server's listener is made on this thread, so it is in there too.
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "needs root";
  ASSERT_TRUE(testing::ChildProcess::run({"ip", "link", "set", "lo", "up"}));
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor holder(context);
  boost::system::error_code error;
  holder.open(boost::asio::ip::tcp::v4(), error);
  ASSERT_FALSE(error) << error.message();
  holder.bind({boost::asio::ip::make_address("127.0.0.1"), ZelvoProtocol::defaultPort}, error);
  ASSERT_FALSE(error) << "the default port is taken already: " << error.message();
  holder.listen(boost::asio::socket_base::max_listen_connections, error);
  ASSERT_FALSE(error) << error.message();
  settings->setBool("shareOnLaunch", false);
  addresses->setAddresses({{"wlan0", "192.168.1.20", true, false},
                           {"eth0", "10.0.0.5", true, false},
                           {"eth1", "10.0.0.5", true, false},
                           {"lo", "127.0.0.1", true, true},
                           {"eth2", "169.254.3.4", true, false},
                           {"eth3", "10.9.9.9", false, false}});
  auto& c = make();
  scheduler->runPending();
  c.createInvitation();
  EXPECT_EQ(c.state(), SharingState::starting);
  ASSERT_TRUE(c.invitation());
  const std::optional<std::uint16_t> port = c.server()->port();
  ASSERT_TRUE(port);
  EXPECT_NE(*port, ZelvoProtocol::defaultPort);
  EXPECT_EQ(c.invitation()->routes, (std::vector<Route>{Route::bonjour("Desk"), Route::host("192.168.1.20", *port),
                                                        Route::host("10.0.0.5", *port)}));
  EXPECT_EQ(c.invitation()->hostFingerprint, c.server()->fingerprint());
  EXPECT_FALSE(c.invitationQR().isNull());
  // A new code replaces the old one; cancelling clears it.
  const auto first = c.invitation()->code();
  c.createInvitation();
  EXPECT_NE(c.invitation()->code(), first);
  c.cancelInvitation();
  EXPECT_FALSE(c.invitation());
  EXPECT_TRUE(c.invitationQR().isNull());
}

// Approvals.

TEST_F(ControllerTest, ApprovalIsAnsweredOnceAndOnlyForTheRequestShown) {
  auto& c = makeSharing();
  std::vector<bool> answers;
  c.server()->approvePairing(PairingRequest{"Phone", "fp-phone", "111 222"},
                             [&](bool allow) { answers.push_back(allow); });
  scheduler->runPending();
  ASSERT_TRUE(c.pendingApproval());
  EXPECT_EQ(c.pendingApproval()->deviceName, "Phone");
  EXPECT_TRUE(c.pendingApprovalDeadline().isValid());

  // The sheet of another request, dismissed: declines nothing here.
  c.respondToApproval("fp-other", false);
  EXPECT_TRUE(c.pendingApproval());
  c.respondToApproval("fp-phone", true);
  c.respondToApproval("fp-phone", false);
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_FALSE(c.pendingApproval());
}

TEST_F(ControllerTest, DismissalDeclinesAndANewerRequestReplacesTheShownOne) {
  auto& c = makeSharing();
  std::vector<std::string> answers;
  c.server()->approvePairing(PairingRequest{"Phone", "fp-phone", "1"},
                             [&](bool allow) { answers.push_back(std::string("phone:") + (allow ? "yes" : "no")); });
  c.server()->approvePairing(PairingRequest{"Tablet", "fp-tablet", "2"},
                             [&](bool allow) { answers.push_back(std::string("tablet:") + (allow ? "yes" : "no")); });
  scheduler->runPending();
  EXPECT_EQ(c.pendingApproval()->deviceName, "Tablet");
  c.respondToApproval("fp-tablet", false);
  EXPECT_EQ(answers, std::vector<std::string>{"tablet:no"});
}

TEST_F(ControllerTest, PendingApprovalLapsesAtTheServersDeadline) {
  auto& c = makeSharing();
  std::vector<bool> answers;
  c.server()->approvePairing(PairingRequest{"Phone", "fp-phone", "1"}, [&](bool allow) { answers.push_back(allow); });
  scheduler->runPending();
  scheduler->advance(54'999ms);
  EXPECT_TRUE(c.pendingApproval());
  scheduler->advance(1ms);
  EXPECT_FALSE(c.pendingApproval());
  // A late "Allow" cannot look like success.
  c.respondToApproval("fp-phone", true);
  EXPECT_TRUE(answers.empty());
}

// The phone's link ends while its request is on the sheet (sharing stopped
// with Ctrl+., or the phone went away): the sheet closes, and an "Allow"
// that comes anyway trusts nobody.
struct LinkEndCase {
  const char* name;
  std::function<void(HostController&, PairingPhone&)> end;
};

TEST_F(ControllerTest, ApprovalWhoseLinkEndedTrustsNobody) {
  const LinkEndCase cases[] = {
      {"sharing stopped", [](HostController& c, PairingPhone&) { c.stopSharing(); }},
      {"the phone closed",
       [](HostController&, PairingPhone& phone) { phone.link->close(CloseReason::userDisconnected); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto& c = makeSharing();
    auto phone = phonePairing(c);
    ASSERT_TRUE(runUntil([&] { return c.pendingApproval().has_value(); }));
    const auto fingerprint = QString::fromStdString(Fingerprint::of(phone->key.publicKey()));
    EXPECT_EQ(c.pendingApproval()->deviceFingerprint, fingerprint.toStdString());

    test.end(c, *phone);
    EXPECT_TRUE(runUntil([&] { return !c.pendingApproval(); })) << "the sheet stays open";
    c.respondToApproval(fingerprint, true);
    // The answer's hop and the verdict's hop on the server's queue.
    c.server()->queue()->sync([] {});
    c.server()->queue()->sync([] {});
    scheduler->runPending();
    EXPECT_TRUE(c.trust()->all().empty());
    EXPECT_TRUE(c.devices().empty());
    EXPECT_FALSE(c.pendingApproval());
    phone.reset();
    controller.reset();
    scheduler->runPending();
  }
}

// Whatever ends the request on the sheet, the pairing has used the shown
// code up: the dashboard goes back to offering one. A withdrawn request
// says why on the status line. A code made while the sheet was open is a
// fresh one and stays.
struct UsedCodeCase {
  const char* name;
  std::function<void(HostController&, PairingPhone&, const QString& fingerprint)> end;
  std::optional<std::string> status;
  bool newCodeStays = false;
};

TEST_F(ControllerTest, APairingThatUsedTheShownCodeTakesItOffTheDashboard) {
  const UsedCodeCase cases[] = {
      {"allowed", [](HostController& c, PairingPhone&, const QString& fp) { c.respondToApproval(fp, true); },
       std::nullopt},
      {"declined", [](HostController& c, PairingPhone&, const QString& fp) { c.respondToApproval(fp, false); },
       std::nullopt},
      {"link ended",
       [](HostController&, PairingPhone& phone, const QString&) { phone.link->close(CloseReason::userDisconnected); },
       "Pairing request from " + isolatedName("Phone") + " withdrawn: its connection ended"},
      {"sharing stopped", [](HostController& c, PairingPhone&, const QString&) { c.stopSharing(); },
       "Pairing request from " + isolatedName("Phone") + " withdrawn: sharing stopped"},
      // The controller's clock only: the phone's link stays, as the
      // server's own wait has not ended on the real clock.
      {"lapsed", [this](HostController&, PairingPhone&, const QString&) { scheduler->advance(55s); },
       "Pairing request from " + isolatedName("Phone") + " lapsed: not answered within 55 seconds"},
      {"declined after a new code",
       [](HostController& c, PairingPhone&, const QString& fp) {
         c.createInvitation();
         c.respondToApproval(fp, false);
       },
       std::nullopt, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto& c = makeSharing();
    auto phone = phonePairing(c);
    ASSERT_TRUE(runUntil([&] { return c.pendingApproval().has_value(); }));
    ASSERT_TRUE(c.invitation());
    const std::string used = c.invitation()->id;
    const auto fingerprint = QString::fromStdString(Fingerprint::of(phone->key.publicKey()));

    test.end(c, *phone, fingerprint);
    ASSERT_TRUE(runUntil([&] { return !c.pendingApproval(); }));
    if (test.newCodeStays) {
      ASSERT_TRUE(c.invitation());
      EXPECT_NE(c.invitation()->id, used);
      EXPECT_FALSE(c.invitationQR().isNull());
    } else {
      EXPECT_FALSE(c.invitation());
      EXPECT_FALSE(c.hasInvitation());
      EXPECT_TRUE(c.invitationQR().isNull());
    }
    if (test.status) {
      EXPECT_EQ(c.lastEvent(), test.status);
    }
    phone.reset();
    controller.reset();
    scheduler->runPending();
  }
}

TEST_F(ControllerTest, PairingRequestAfterTheControllerIsGoneIsDeclined) {
  make();
  auto approve = controller->server()->approvePairing;
  std::vector<bool> answers;
  approve(PairingRequest{"Phone", "fp-phone", "1"}, [&](bool allow) { answers.push_back(allow); });
  controller.reset();
  scheduler->runPending();
  EXPECT_EQ(answers, std::vector<bool>{false});
}

// Sessions.

TEST_F(ControllerTest, SessionStartAndEndPublishInOrder) {
  auto& c = makeSharing();
  c.createInvitation();
  auto session = link();
  sessionStarts(session);
  EXPECT_EQ(c.activeDeviceName(), std::nullopt);
  EXPECT_EQ(c.lastEvent(), "Device connected");
  EXPECT_FALSE(c.invitation());
  EXPECT_EQ(c.disconnectPolicy().phase(), DisconnectPolicy::Phase::active);

  sessionEnds(session, LinkError::closed(CloseReason::userDisconnected));
  EXPECT_EQ(c.lastEvent(), "Device disconnected");
  EXPECT_EQ(c.disconnectPolicy().phase(), DisconnectPolicy::Phase::idle);
  EXPECT_EQ(sleeper->sleepCalls(), 0u);
}

TEST_F(ControllerTest, DisconnectActionJustBeforeTheEndIsNotLost) {
  auto& c = makeSharing();
  auto session = link();
  sessionStarts(session);
  // Both from the pipeline's queue: the request first, then the end.
  c.pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
  c.server()->onSessionEnd(session, LinkError::closed(CloseReason::userDisconnected));
  settle();
  EXPECT_EQ(sleeper->sleepCalls(), 1u);
  EXPECT_EQ(c.lastEvent(), "Display turned off after the iPhone disconnected");
}

struct SleepResultCase {
  const char* name;
  DisplaySleepResult result;
  std::string lastEvent;
  std::string logged;  // empty: nothing about the display is logged
  bool wakeWatched;
};

TEST_F(ControllerTest, TheStatusLineSaysWhetherTheDisplayReallyWentDark) {
  const SleepResultCase cases[] = {
      {"asleep", DisplaySleepResult::slept(), "Display turned off after the iPhone disconnected", "", true},
      {"no DPMS", DisplaySleepResult::notSlept("the X server has no DPMS"),
       "Couldn't turn the display off after the iPhone disconnected: the X server has no DPMS",
       "display not turned off after the disconnect: the X server has no DPMS", false},
      {"refused", DisplaySleepResult::notSlept("the X server refused the request"),
       "Couldn't turn the display off after the iPhone disconnected: the X server refused the request",
       "display not turned off after the disconnect: the X server refused the request", false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto session = sessionAskingForSleep();
    sleeper->setResult(t.result);
    CapturedLog log;
    sessionEnds(session, LinkError::closed(CloseReason::userDisconnected));
    EXPECT_EQ(sleeper->sleepCalls(), 1u);
    EXPECT_EQ(controller->lastEvent(), t.lastEvent);
    if (!t.logged.empty()) {
      EXPECT_NE(log.text().find(t.logged), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text().find("display not turned off"), std::string::npos) << log.text();
    }
    // Only a display that slept is watched for its wake.
    idle->setIdle(500ms);
    scheduler->advance(HostController::wakePollInterval);
    EXPECT_EQ(sleeper->wakeCalls(), t.wakeWatched ? 1u : 0u);
    controller.reset();
    scheduler->runPending();
  }
}

TEST_F(ControllerTest, ExclusiveModeEndsBeforeTheDisplaySleeps) {
  // Leaving exclusive mode reconfigures the outputs, which wakes the
  // monitors: it must come before the sleep, not after.
  FakeVirtualDisplay* const& phone = keepPhoneDisplay();
  std::vector<std::string> order;
  sleeper->onSleep = [&] { order.push_back(phone->exclusive() ? "sleep while exclusive" : "sleep"); };
  auto& c = makeSharing();
  ASSERT_TRUE(phone);
  auto session = link();
  sessionStarts(session);
  virtualDisplayAdopted();
  c.pipeline()->onPhoneDisplayExclusive(true);
  settle();
  ASSERT_TRUE(phone->exclusive());
  c.pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
  sessionEnds(session, LinkError::closed(CloseReason::userDisconnected));
  EXPECT_FALSE(phone->exclusive());
  EXPECT_EQ(order, std::vector<std::string>{"sleep"});
}

struct WakeCase {
  const char* name;
  std::function<void()> wake;
};

TEST_F(ControllerTest, TheDisplaySettingsComeBackOnceTheSleptDisplayWakes) {
  const WakeCase cases[] = {
      {"local input",
       [this] {
         idle->setIdle(500ms);
         scheduler->advance(HostController::wakePollInterval);
       }},
      {"next session", [this] { sessionStarts(link()); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto session = sessionAskingForSleep();
    sessionEnds(session, LinkError::closed(CloseReason::userDisconnected));
    ASSERT_EQ(sleeper->sleepCalls(), 1u);
    // Asleep and nobody there: nothing to restore yet.
    scheduler->advance(3 * HostController::wakePollInterval);
    EXPECT_EQ(sleeper->wakeCalls(), 0u);
    // Idle since before the sleep is no wake either.
    idle->setIdle(4 * HostController::wakePollInterval + 1s);
    scheduler->advance(HostController::wakePollInterval);
    EXPECT_EQ(sleeper->wakeCalls(), 0u);
    test.wake();
    EXPECT_EQ(sleeper->wakeCalls(), 1u);
    // Told once per sleep.
    scheduler->advance(3 * HostController::wakePollInterval);
    sessionStarts(link());
    EXPECT_EQ(sleeper->wakeCalls(), 1u);
    controller.reset();
    scheduler->runPending();
  }
}

struct EndCase {
  const char* name;
  std::optional<LinkError> error;
  bool sleepsAtOnce;
  bool countsDown;
};

TEST_F(ControllerTest, DisconnectPolicyOverEveryEndReason) {
  const EndCase cases[] = {
      {"goodbye", LinkError::closed(CloseReason::userDisconnected), true, false},
      {"host stopped", LinkError::closed(CloseReason::hostStopped), false, false},
      {"revoked", LinkError::closed(CloseReason::revoked), false, false},
      {"replaced", LinkError::closed(CloseReason::replaced), false, false},
      {"session locked", LinkError::closed(CloseReason::sessionLocked), false, false},
      {"display removed", LinkError::closed(CloseReason::displayRemoved), false, true},
      {"permission revoked", LinkError::closed(CloseReason::permissionRevoked), false, true},
      {"protocol error close", LinkError::closed(CloseReason::protocolError), false, true},
      {"closed without reason", LinkError::closed(), false, true},
      {"unreachable", LinkError::hostUnreachable("reset"), false, true},
      {"timeout", LinkError::timeout(), false, true},
      {"no error", std::nullopt, false, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    sleeper = std::make_shared<FakeDisplaySleeper>();
    auto& c = makeSharing();
    auto session = link();
    sessionStarts(session);
    c.pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
    sessionEnds(session, t.error);
    EXPECT_EQ(sleeper->sleepCalls(), t.sleepsAtOnce ? 1u : 0u);
    EXPECT_EQ(c.disconnectCountdown().has_value(), t.countsDown);
    scheduler->advance(60s);
    EXPECT_EQ(sleeper->sleepCalls(), (t.sleepsAtOnce || t.countsDown) ? 1u : 0u);
    EXPECT_FALSE(c.disconnectCountdown());
    controller.reset();
    scheduler->runPending();
  }
}

TEST_F(ControllerTest, NoActionWithoutTheClientsRequestOrTheUsersPermission) {
  auto& c = makeSharing();
  auto session = link();
  sessionStarts(session);
  sessionEnds(session, LinkError::closed(CloseReason::userDisconnected));
  EXPECT_EQ(sleeper->sleepCalls(), 0u);

  c.setAllowDisconnectActionsSetting(false);
  sessionStarts(session = link());
  c.pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
  settle();
  c.setAllowDisconnectActionsSetting(true);
  sessionEnds(session, LinkError::closed(CloseReason::userDisconnected));
  EXPECT_EQ(sleeper->sleepCalls(), 0u);
}

struct ActivityCase {
  const char* name;
  std::optional<std::chrono::milliseconds> idleAtEnd;
  bool sleeps;
  // When the input sinks last injected an event for the client.
  std::optional<std::chrono::milliseconds> injectedAgo = std::nullopt;
};

TEST_F(ControllerTest, LocalActivityAtTheEndPreventsTheAction) {
  const ActivityCase cases[] = {
      {"nobody at the machine", std::nullopt, true},
      {"input 5 s ago", 5000ms, false},
      {"input just under 30 s ago", 29'999ms, false},
      {"input 30 s ago", 30'000ms, true},
      // The client's own injected input seen as the machine's.
      {"input 5 s ago, half a second after an injected event", 5000ms, true, 5500ms},
      {"input 5 s ago, two seconds after an injected event", 5000ms, false, 7000ms},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto session = sessionAskingForSleep();
    settle();
    idle->setIdle(t.idleAtEnd);
    captures->lastInjection()->stamp(t.injectedAgo ? std::chrono::steady_clock::time_point(1000s) + scheduler->now() -
                                                         *t.injectedAgo
                                                   : std::chrono::steady_clock::time_point::min());
    sessionEnds(session, LinkError::closed(CloseReason::userDisconnected));
    EXPECT_EQ(sleeper->sleepCalls(), t.sleeps ? 1u : 0u);
    controller.reset();
    scheduler->runPending();
  }
}

TEST_F(ControllerTest, CountdownEndsAtItsDeadlineUnlessCancelled) {
  auto& c = makeSharing();
  auto lose = [&] {
    auto session = link();
    sessionStarts(session);
    c.pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
    sessionEnds(session, LinkError::hostUnreachable("gone"));
    EXPECT_TRUE(c.disconnectCountdown());
  };
  lose();
  scheduler->advance(59'999ms);
  EXPECT_EQ(sleeper->sleepCalls(), 0u);
  scheduler->advance(1ms);
  EXPECT_EQ(sleeper->sleepCalls(), 1u);

  // Cancelled by the user.
  lose();
  c.cancelDisconnectTimer();
  EXPECT_FALSE(c.disconnectCountdown());
  scheduler->advance(120s);
  EXPECT_EQ(sleeper->sleepCalls(), 1u);

  // The client is back within the minute.
  lose();
  sessionStarts(link());
  EXPECT_FALSE(c.disconnectCountdown());
  scheduler->advance(120s);
  EXPECT_EQ(sleeper->sleepCalls(), 1u);

  // Somebody used the machine just before the deadline.
  lose();
  scheduler->advance(50s);
  idle->setIdle(3000ms);
  scheduler->advance(10s);
  EXPECT_EQ(sleeper->sleepCalls(), 1u);
  EXPECT_EQ(c.disconnectPolicy().phase(), DisconnectPolicy::Phase::idle);
  idle->setIdle(std::nullopt);

  // Sharing stopped meanwhile.
  lose();
  c.stop(CloseReason::hostStopped);
  scheduler->advance(120s);
  EXPECT_EQ(sleeper->sleepCalls(), 1u);
}

TEST_F(ControllerTest, CountdownCountsAcrossSuspend) {
  auto& c = makeSharing();
  auto session = link();
  sessionStarts(session);
  c.pipeline()->onDisconnectAction(DisconnectAction::sleepDisplay);
  sessionEnds(session, LinkError::timeout());
  // The machine slept for an hour, 10 s into the countdown; timers did not
  // run meanwhile, the boot clock went on.
  scheduler->advance(10s);
  suspended = 3600s;
  scheduler->advance(1s);
  EXPECT_EQ(sleeper->sleepCalls(), 1u);
  EXPECT_FALSE(c.disconnectCountdown());
}

// Forwarding.

TEST_F(ControllerTest, AudioFollowsTheClientsRequestWithAndWithoutASource) {
  captures->setAudioCapable(true);
  auto& c = makeSharing();
  auto source = captures->lastSource();
  c.pipeline()->onAudioListen(true);
  settle();
  EXPECT_TRUE(c.audioWanted());
  EXPECT_TRUE(source->hasAudioHandler());
  c.pipeline()->onAudioListen(false);
  settle();
  EXPECT_FALSE(c.audioWanted());
  EXPECT_FALSE(source->hasAudioHandler());

  // Without a source the wish is kept, and sound starts with the next one.
  c.stop(CloseReason::hostStopped);
  c.pipeline()->onAudioListen(true);
  settle();
  EXPECT_TRUE(c.audioWanted());
  c.start();
  scheduler->runPending();
  c.selectDisplay(2);
  scheduler->runPending();
  settle();
  EXPECT_TRUE(captures->lastSource()->hasAudioHandler());
}

TEST_F(ControllerTest, TheSoundSwitchDoesNotWaitForThePipelinesQueue) {
  captures->setAudioCapable(true);
  auto& c = makeSharing();
  auto source = captures->lastSource();
  // The pipeline's queue busy until the test lets go, as in a long step of
  // typing.
  std::promise<void> release;
  std::promise<void> busy;
  c.pipeline()->detach(link(), [held = release.get_future().share(), &busy] {
    busy.set_value();
    held.wait();
  });
  busy.get_future().wait();
  // Should the switch wait for the queue, the queue is let go after a while:
  // the test fails rather than hangs.
  std::promise<void> switched;
  std::atomic<bool> letGoFirst{false};
  std::thread watchdog([&release, &letGoFirst, done = switched.get_future()] {
    letGoFirst = done.wait_for(10s) != std::future_status::ready;
    release.set_value();
  });
  c.pipeline()->onAudioListen(true);
  scheduler->runPending();
  switched.set_value();
  watchdog.join();
  EXPECT_FALSE(letGoFirst);
  EXPECT_TRUE(c.audioWanted());
  EXPECT_TRUE(source->hasAudioHandler());
  settle();
}

struct RestartCase {
  const char* name;
  std::function<void(FakeVirtualDisplay&)> before;
  std::function<void(FakeVirtualDisplay&)> restart;
};

TEST_F(ControllerTest, SoundComesBackOnlyOnceTheNewCaptureHasStarted) {
  const RestartCase cases[] = {
      {"another display chosen", [](FakeVirtualDisplay&) {},
       [this](FakeVirtualDisplay&) {
         controller->selectDisplay(2);
         scheduler->runPending();
       }},
      {"virtual display retired",
       [this](FakeVirtualDisplay& phone) {
         controller->pipeline()->onPhoneDisplay(true, 0.5);
         settle();
         ASSERT_TRUE(phone.display());
         displays->setDisplays(
             {FakeDisplayService::display(1, "Built-in"), FakeDisplayService::display(*phone.display(), "Phone")});
         // The adoption's first look finds it listed and selects it.
         scheduler->advance(PhoneDisplayControl::pollInterval);
         settle();
         ASSERT_EQ(controller->selectedDisplayID(), *phone.display());
       },
       [this](FakeVirtualDisplay&) {
         controller->pipeline()->onPhoneDisplay(false, 0);
         settle();
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeVirtualDisplay* const& phone = keepPhoneDisplay();
    captures = std::make_shared<FakeCaptureFactory>();
    captures->setAudioCapable(true);
    auto& c = makeSharing();
    test.before(*phone);
    c.pipeline()->onAudioListen(true);
    settle();
    ASSERT_TRUE(captures->lastSource()->hasAudioHandler());

    captures->setStartsByHand(true);
    const auto made = captures->sources().size();
    test.restart(*phone);
    ASSERT_EQ(captures->sources().size(), made + 1);
    auto restarted = captures->lastSource();
    EXPECT_FALSE(restarted->hasAudioHandler());
    restarted->finishStart();
    settle();
    EXPECT_TRUE(restarted->hasAudioHandler());
    EXPECT_TRUE(c.audioWanted());
    controller.reset();
    scheduler->runPending();
  }
}

// Bursts of the client's requests where the newest counts: sent as the
// pipeline hands them over, all before the main thread comes to them.

constexpr std::size_t kBurst = 1000;

struct BurstCase {
  const char* name;
  std::function<void()> prepare;
  // The i-th message of the burst.
  std::function<void(std::size_t i)> request;
  // How often the work was done so far.
  std::function<std::size_t()> work;
  std::size_t maxWork;
  // The outcome of the burst's last message.
  std::function<void()> outcome;
};

TEST_F(ControllerTest, ABurstOfRequestsCostsNoMoreThanItsLastMessage) {
  FakeVirtualDisplay* const& phone = keepPhoneDisplay();
  const auto sourcesMade = [this] { return captures->sources().size(); };
  const BurstCase cases[] = {
      {"another display, back and forth", [] {},
       [this](std::size_t i) { controller->pipeline()->onRemoteSelectDisplay(i % 2 == 0 ? 1 : 2); }, sourcesMade, 1,
       [this] {
         EXPECT_EQ(controller->selectedDisplayID(), 2u);
         EXPECT_EQ(captures->lastSource()->info().id, 2u);
         EXPECT_TRUE(captures->lastSource()->isRunning());
       }},
      {"the display already streamed", [] {}, [this](std::size_t) { controller->pipeline()->onRemoteSelectDisplay(1); },
       sourcesMade, 0,
       [this] {
         EXPECT_EQ(controller->selectedDisplayID(), 1u);
         EXPECT_TRUE(captures->lastSource()->isRunning());
       }},
      {"virtual display on and off", [] {},
       [this](std::size_t i) { controller->pipeline()->onPhoneDisplay(i % 2 == 1, 2.0); },
       [&phone] { return phone->created.size() + static_cast<std::size_t>(phone->releases); }, 1,
       [this, &phone] {
         ASSERT_TRUE(phone->display());
         EXPECT_EQ(phone->created.back().width, 1280);
         EXPECT_EQ(controller->selectedDisplayID(), *phone->display());
         EXPECT_TRUE(controller->phoneDisplayActive());
       }},
      {"sound on and off", [this] { captures->lastSource()->setAudioCapable(true); },
       [this](std::size_t i) { controller->pipeline()->onAudioListen(i % 2 == 1); },
       [this] { return static_cast<std::size_t>(relaysMade); }, 1,
       [this] {
         EXPECT_TRUE(controller->audioWanted());
         EXPECT_TRUE(captures->lastSource()->hasAudioHandler());
       }},
      {"exclusive mode on and off", [this] { virtualDisplayAdopted(); },
       [this](std::size_t i) { controller->pipeline()->onPhoneDisplayExclusive(i % 2 == 1); },
       [this, &phone] { return static_cast<std::size_t>(phone->exclusiveChanges) + displays->displaysCalls(); }, 2,
       [&phone] { EXPECT_TRUE(phone->exclusive()); }},
      {"exclusive mode on, again and again", [this] { virtualDisplayAdopted(); },
       [this](std::size_t) { controller->pipeline()->onPhoneDisplayExclusive(true); },
       [this, &phone] { return static_cast<std::size_t>(phone->exclusiveChanges) + displays->displaysCalls(); }, 2,
       [&phone] { EXPECT_TRUE(phone->exclusive()); }},
      {"exclusive mode off, as it already is", [this] { virtualDisplayAdopted(); },
       [this](std::size_t) { controller->pipeline()->onPhoneDisplayExclusive(false); },
       [this, &phone] { return static_cast<std::size_t>(phone->exclusiveChanges) + displays->displaysCalls(); }, 0,
       [&phone] { EXPECT_FALSE(phone->exclusive()); }},
      {"sound on, as it already is",
       [this] {
         captures->lastSource()->setAudioCapable(true);
         controller->pipeline()->onAudioListen(true);
         settle();
       },
       [this](std::size_t) { controller->pipeline()->onAudioListen(true); },
       [this] { return static_cast<std::size_t>(relaysMade); }, 0,
       [this] { EXPECT_TRUE(captures->lastSource()->hasAudioHandler()); }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    captures = std::make_shared<FakeCaptureFactory>();
    relaysMade = 0;
    quits = 0;
    auto& c = makeSharing();
    // One session throughout, as a client's burst comes.
    auto session = link();
    sessionStarts(session);
    t.prepare();
    const auto before = t.work();
    const auto waiting = scheduler->postedWaiting();
    for (std::size_t i = 0; i < kBurst; ++i) t.request(i);
    // The burst leaves the main thread one hop at most.
    EXPECT_LE(scheduler->postedWaiting(), waiting + 1);
    settle();
    scheduler->advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries);
    settle();
    EXPECT_LE(t.work() - before, t.maxWork);
    t.outcome();
    // Nothing of the burst is left to hold up the quit.
    c.quit();
    scheduler->runPending();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(c.state(), SharingState::idle);
    controller.reset();
    scheduler->runPending();
  }
}

struct UnderWayCase {
  const char* name;
  std::function<void(std::size_t burst, std::size_t i)> request;
  // Lets the change under way end.
  std::function<void()> finish;
  std::function<std::size_t()> work;
  std::function<void()> outcome;
};

// A change under way absorbs the requests behind it; the newest is applied
// once it ends.
TEST_F(ControllerTest, AChangeUnderWayAbsorbsTheRequestsBehindItAndTheNewestWins) {
  FakeVirtualDisplay* const& phone = keepPhoneDisplay();
  const UnderWayCase cases[] = {
      {"a capture start",
       [this](std::size_t burst, std::size_t i) {
         controller->pipeline()->onRemoteSelectDisplay(i % 2 == burst ? 1 : 2);
       },
       [this] {
         captures->lastSource()->finishStart();
         settle();
       },
       [this] { return captures->sources().size(); },
       [this] {
         EXPECT_EQ(controller->selectedDisplayID(), 1u);
         EXPECT_EQ(captures->lastSource()->info().id, 1u);
       }},
      {"a virtual display's adoption",
       [this](std::size_t burst, std::size_t i) {
         controller->pipeline()->onPhoneDisplay(i % 2 == 1, burst == 0 ? 2.0 : 1.5);
       },
       [this] {
         scheduler->advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries);
         settle();
       },
       [&phone] { return phone->created.size() + static_cast<std::size_t>(phone->releases); },
       [this, &phone] {
         ASSERT_TRUE(phone->display());
         EXPECT_EQ(phone->created.back().width, 960);
         EXPECT_EQ(controller->selectedDisplayID(), *phone->display());
       }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    captures = std::make_shared<FakeCaptureFactory>();
    makeSharing();
    auto session = link();
    sessionStarts(session);
    captures->setStartsByHand(true);
    const auto before = t.work();
    for (std::size_t i = 0; i < kBurst; ++i) t.request(0, i);
    settle();
    EXPECT_EQ(t.work(), before + 1) << "the first change is under way";
    for (std::size_t i = 0; i < kBurst; ++i) t.request(1, i);
    settle();
    EXPECT_EQ(t.work(), before + 1) << "the rest waits for it";
    t.finish();
    EXPECT_EQ(t.work(), before + 2) << "then the newest";
    t.finish();
    EXPECT_EQ(t.work(), before + 2);
    t.outcome();
    controller.reset();
    scheduler->runPending();
  }
}

// What an ended session left waiting never acts for the next one.
TEST_F(ControllerTest, ARequestLeftWaitingByAnEndedSessionDoesNothingForTheNext) {
  auto& c = makeSharing();
  auto first = link();
  sessionStarts(first);
  captures->setStartsByHand(true);
  c.pipeline()->onRemoteSelectDisplay(2);
  settle();
  ASSERT_EQ(captures->sources().size(), 2u);
  // Behind the start under way.
  c.pipeline()->onRemoteSelectDisplay(1);
  settle();
  sessionEnds(first, std::nullopt);
  auto second = link();
  sessionStarts(second);
  captures->lastSource()->finishStart();
  settle();
  EXPECT_EQ(captures->sources().size(), 2u);
  EXPECT_EQ(c.selectedDisplayID(), 2u);
  // The next session's own request is served.
  c.pipeline()->onRemoteSelectDisplay(1);
  settle();
  EXPECT_EQ(captures->sources().size(), 3u);
  EXPECT_EQ(c.selectedDisplayID(), 1u);
}

// Requests of both virtual display kinds that wait together behind an
// adoption act as in the order sent: exclusive mode asked for before a new
// display was meant for the display that the new one replaces.
TEST_F(ControllerTest, VirtualDisplayRequestsWaitingTogetherKeepTheirOrder) {
  FakeVirtualDisplay* const& phone = keepPhoneDisplay();
  const struct {
    const char* name;
    bool exclusiveFirst;
    bool exclusive;
  } cases[] = {{"a new display, then exclusive mode", false, true},
               {"exclusive mode, then a new display", true, false}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto& c = makeSharing();
    auto session = link();
    sessionStarts(session);
    virtualDisplayAdopted();
    // Another display is being adopted: what follows waits for it.
    c.pipeline()->onPhoneDisplay(true, 1.5);
    settle();
    const int changes = phone->exclusiveChanges;
    const auto newDisplay = [&c] { c.pipeline()->onPhoneDisplay(true, 2.2); };
    const auto exclusive = [&c] { c.pipeline()->onPhoneDisplayExclusive(true); };
    if (t.exclusiveFirst) {
      exclusive();
      newDisplay();
    } else {
      newDisplay();
      exclusive();
    }
    settle();
    scheduler->advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries * 3);
    settle();
    EXPECT_EQ(phone->created.back().width, 1408);
    EXPECT_EQ(phone->exclusive(), t.exclusive);
    EXPECT_EQ(phone->exclusiveChanges - changes, t.exclusive ? 1 : 0);
    controller.reset();
    scheduler->runPending();
  }
}

// Exclusive mode requests of an ended session, left waiting behind a
// virtual display's adoption or still on their way to the main thread, do
// nothing for the next session.
TEST_F(ControllerTest, ExclusiveModeRequestsOfAnEndedSessionDoNothingForTheNext) {
  FakeVirtualDisplay* const& phone = keepPhoneDisplay();
  const struct {
    const char* name;
    bool behindAnAdoption;
  } cases[] = {{"on their way", false}, {"behind an adoption", true}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto& c = makeSharing();
    auto first = link();
    sessionStarts(first);
    virtualDisplayAdopted();
    if (t.behindAnAdoption) {
      c.pipeline()->onPhoneDisplay(true, 1.5);
      settle();
    }
    const int changes = phone->exclusiveChanges;
    for (std::size_t i = 0; i < kBurst; ++i) c.pipeline()->onPhoneDisplayExclusive(true);
    sessionEnds(first, std::nullopt);
    auto second = link();
    sessionStarts(second);
    scheduler->advance(PhoneDisplayControl::pollInterval * PhoneDisplayControl::pollTries);
    settle();
    EXPECT_EQ(phone->exclusiveChanges, changes);
    EXPECT_FALSE(phone->exclusive());
    // The next session's own request is served.
    c.pipeline()->onPhoneDisplayExclusive(true);
    settle();
    EXPECT_TRUE(phone->exclusive());
    controller.reset();
    scheduler->runPending();
  }
}

// An application request of an ended session, still waiting for the main
// thread, is not carried out.
TEST_F(ControllerTest, AnAppRequestLeftWaitingByAnEndedSessionDoesNothing) {
  catalog->install("org.example.Entry", "Entry");
  auto& c = makeSharing();
  auto first = link();
  sessionStarts(first);
  c.pipeline()->onOpenApp("org.example.Entry");
  sessionEnds(first, std::nullopt);
  EXPECT_TRUE(catalog->launched.empty());
  // The next session's own request is served.
  auto second = link();
  sessionStarts(second);
  c.pipeline()->onOpenApp("org.example.Entry");
  settle();
  EXPECT_EQ(catalog->launched, std::vector<std::string>{"org.example.Entry"});
}

TEST_F(ControllerTest, ReceivedFileLandsInTheFolderAndIsTold) {
  auto& c = makeSharing();
  const auto id = Uuid::random();
  c.pipeline()->onFileStart(id, "photo 2.jpg", 3);
  c.pipeline()->onFileChunk(FileChunk{id, 0, Bytes{1, 2, 3}});
  settle();
  EXPECT_EQ(c.lastEvent(), "Received photo 2.jpg in Downloads \u203A Zelvo");
  std::ifstream saved(folder.path() / "Received" / "photo 2.jpg", std::ios::binary);
  EXPECT_TRUE(saved.good());
}

// A flood of saved files redraws the status line at most once a frame, and
// what it shows in the end is the newest event, whichever kind it is.
TEST_F(ControllerTest, SavedFilesAreToldAtMostOnceAFrameAndTheNewestEventStays) {
  auto& c = makeSharing();
  int published = 0;
  QObject::connect(&c, &HostState::lastEventChanged, [&] { ++published; });
  const auto told = [](const std::string& name) { return "Received " + name + " in Downloads \u203A Zelvo"; };
  for (int i = 0; i < 100; ++i) {
    c.pipeline()->onFileStart(Uuid::random(), std::to_string(i) + ".txt", 0);
  }
  settle();
  EXPECT_EQ(published, 1);
  EXPECT_EQ(c.lastEvent(), told("0.txt"));
  scheduler->advance(HostController::lastEventPeriod);
  EXPECT_EQ(published, 2);
  EXPECT_EQ(c.lastEvent(), told("99.txt"));
  scheduler->advance(HostController::lastEventPeriod * 3);
  EXPECT_EQ(published, 2);

  // A file told while a frame is still running waits for its end; a newer
  // event overtakes it.
  auto session = link();
  sessionStarts(session);
  c.pipeline()->onFileStart(Uuid::random(), "a.txt", 0);
  settle();
  c.pipeline()->onFileStart(Uuid::random(), "b.txt", 0);
  settle();
  EXPECT_EQ(c.lastEvent(), told("a.txt"));
  sessionEnds(session, std::nullopt);
  scheduler->advance(HostController::lastEventPeriod);
  EXPECT_EQ(c.lastEvent(), "Device disconnected");
}

TEST_F(ControllerTest, SessionEndDropsTransfersInProgress) {
  auto& c = makeSharing();
  auto session = link();
  sessionStarts(session);
  c.pipeline()->onFileStart(Uuid::random(), "big.bin", 100);
  settle();
  EXPECT_EQ(c.files().transferCount(), 1u);
  sessionEnds(session, std::nullopt);
  EXPECT_EQ(c.files().transferCount(), 0u);
}

// Quit and relaunch.

TEST_F(ControllerTest, AFailedDisplayQueryOffersTheRestartThatReconnects) {
  auto& c = makeSharing();
  c.selectDisplay(2);
  scheduler->runPending();
  displays->setFailing(true);
  c.refreshDisplays();
  scheduler->runPending();
  EXPECT_TRUE(c.needsRelaunch());
  EXPECT_TRUE(c.displays().empty());
  EXPECT_EQ(c.selectedDisplayID(), 2u);
  EXPECT_EQ(c.captureUnavailableReason(), "Restart Zelvo Dudazurer on your computer to reconnect to the X server.");

  // Without screen access the empty list is no query failure.
  permissions->setScreenRecording(false);
  c.refreshDisplays();
  EXPECT_FALSE(c.needsRelaunch());
  permissions->setScreenRecording(true);
  c.refreshDisplays();
  EXPECT_TRUE(c.needsRelaunch());

  // The dashboard's restart: sharing stops, the application starts again.
  c.relaunch();
  scheduler->advance(5s);
  EXPECT_EQ(relauncher->relaunchCalls(), 1u);
  EXPECT_EQ(quits, 1);

  // A query that answers again clears it, even with no display.
  displays->setFailing(false);
  displays->setDisplays({});
  c.refreshDisplays();
  EXPECT_FALSE(c.needsRelaunch());
  EXPECT_EQ(c.captureUnavailableReason(), "Zelvo Dudazurer can't find a display to share.");
}

TEST_F(ControllerTest, QuitAndRelaunchStopFirstThenEnd) {
  auto& c = makeSharing();
  relauncher->onRelaunch = [&] { EXPECT_EQ(c.state(), SharingState::idle); };
  c.relaunch();
  scheduler->advance(5s);
  EXPECT_EQ(relauncher->relaunchCalls(), 1u);
  EXPECT_EQ(quits, 1);
  c.quit();
  scheduler->advance(5s);
  EXPECT_EQ(quits, 2);
}

// Relays that cannot be reached: an offline machine (the default relays' names
// do not resolve) and a relay that refuses the connection.

// A loopback port that nothing listens on.
std::uint16_t closedPort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

struct UnreachableRelayCase {
  const char* name;
  std::string base;
};

TEST_F(ControllerTest, UnreachableRelaysGoOfflineWhileSharingGoesOn) {
  const UnreachableRelayCase cases[] = {
      {"TLS relay refusing on loopback", "wss://127.0.0.1:" + std::to_string(closedPort())},
      {"plain relay refusing on loopback", "ws://127.0.0.1:" + std::to_string(closedPort())},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    relayBases = {t.base};
    auto& c = makeSharing();
    // The relay's attempts end on the server's queue; their state hops here.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (c.relayState().kind != RelayAgent::State::Kind::offline && std::chrono::steady_clock::now() < deadline) {
      scheduler->runPending();
      std::this_thread::yield();
    }
    EXPECT_EQ(c.relayState().kind, RelayAgent::State::Kind::offline);
    EXPECT_EQ(c.state(), SharingState::sharing);
    // Off and on again while the agent waits for its retry, then stopped.
    c.setRemoteAccessSetting(false);
    c.setRemoteAccessSetting(true);
    c.stop(CloseReason::hostStopped);
    settle();
    EXPECT_EQ(c.state(), SharingState::idle);
    controller.reset();
    scheduler->runPending();
  }
}

struct RelayTextCase {
  const char* name;
  bool remoteAccess;
  RelayAgent::State state;
  const char* expected;
};

TEST_F(ControllerTest, RelayStatusTextFollowsRemoteAccessAndTheRelayState) {
  const RelayTextCase cases[] = {
      {"remote access off", false, RelayAgent::State::online(), "Only devices on this network can connect."},
      {"off", true, RelayAgent::State::off(), "Turns on when you start sharing."},
      {"connecting", true, RelayAgent::State::connecting(), "Connecting to the Zelvo relay\u2026"},
      {"online", true, RelayAgent::State::online(),
       "Your paired devices can connect from any network. End-to-end encrypted: the relay can't see your screen."},
      {"offline", true, RelayAgent::State::offline("no route to host"),
       "Can't reach the Zelvo relay right now. Retrying; local connections still work."},
      {"offline, no reason", true, RelayAgent::State::offline(""),
       "Can't reach the Zelvo relay right now. Retrying; local connections still work."},
  };
  auto& c = makeSharing();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    c.setRemoteAccessSetting(test.remoteAccess);
    // The server reports its own relay state for the switch from its queue:
    // let that land first, so the state below is the last one.
    c.server()->queue()->sync([] {});
    settle();
    // As the server reports it, from its queue.
    c.server()->onRelayState(test.state);
    settle();
    EXPECT_EQ(c.relayState(), test.state);
    EXPECT_EQ(c.relayStatusText(), QString::fromUtf8(test.expected));
  }
}

struct ListenerCase {
  const char* name;
  ListenerState reported;
  SharingState stateAfter;
  QString errorAfter;
};

TEST_F(ControllerTest, ListenerStateChangesSetTheErrorAndThePort) {
  const ListenerCase cases[] = {
      {"ready", ListenerState::ready(), SharingState::sharing, QString()},
      {"failed after being ready", ListenerState::failed("Address already in use"), SharingState::error,
       "Couldn't start listening: failed(Address already in use)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto& c = make();
    EXPECT_FALSE(c.port());
    scheduler->runPending();
    // The listener's port arrives with its state.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!c.port() && std::chrono::steady_clock::now() < deadline) {
      scheduler->runPending();
      std::this_thread::yield();
    }
    ASSERT_TRUE(c.port());
    EXPECT_EQ(c.port(), c.server()->port());
    c.server()->onListenerState(test.reported);
    settle();
    EXPECT_EQ(c.state(), test.stateAfter);
    EXPECT_EQ(c.stateError(), test.errorAfter);
    EXPECT_EQ(c.port(), c.server()->port());
    controller.reset();
    scheduler->runPending();
  }
}

TEST_F(ControllerTest, OperationsOffTheMainThreadAreRefused) {
  auto& c = makeSharing();
  std::thread other([&] { c.stopSharing(); });
  other.join();
  EXPECT_EQ(c.state(), SharingState::sharing);
}

}  // namespace
}  // namespace zelvo
