#pragma once

#include "app/host/apps/app_list_control.h"
#include "app/host/display/phone_display_control.h"
#include "app/host/display/virtual_display.h"
#include "app/host/host_services.h"
#include "app/host/host_state.h"
#include "app/host/network/network_change.h"
#include "app/host/pairing/approval_desk.h"
#include "app/session/stream_pipeline.h"
#include "core/link/crypto/ed25519.h"
#include "core/link/host_server.h"
#include "core/link/invitation_registry.h"
#include "core/link/link_settings.h"
#include "core/link/trust_store.h"
#include "core/protocol/encoding_queue.h"
#include "core/protocol/serial_queue.h"
#include "core/protocol/uuid.h"
#include "core/session/boot_clock.h"
#include "core/session/capture_stop.h"
#include "core/session/closable_scheduler.h"
#include "core/session/disconnect_policy.h"
#include "core/session/file_receiver.h"
#include "core/session/file_receiver_queue.h"
#include "core/session/latest_request.h"
#include "core/session/session_ledger.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo {

class AudioRelay;
class ClipboardBridge;

// The application's one central object: the user's settings, the two
// permissions, sharing, the display list and selection, pairing invitations
// and approvals, session start and end, forwarding of sound, clipboard and
// files, and the disconnect countdown. It owns the host server, the stream
// pipeline, the capture source and the session components, and publishes
// its state through HostState for the views.
//
// Main thread only: every operation checks that it runs there and refuses
// (with a log line) otherwise. The server's callbacks run on "zelvo.host"
// and the pipeline's on "zelvo.pipeline"; they touch only the pipeline and
// the log there and hop to the main scheduler for everything else, holding
// the controller weakly (a hop that lands after the controller is gone does
// nothing, except that a pairing request is then declined).
class HostController final : public HostState {
  Q_OBJECT

public:
  static constexpr std::chrono::seconds invitationLifetime{120};
  static constexpr std::chrono::milliseconds permissionPollInterval{1500};
  // How often local input is looked for while the display sleeps by our hand.
  static constexpr std::chrono::milliseconds wakePollInterval{2000};
  // A frame at 60 Hz: paced status texts are published at most this often.
  static constexpr std::chrono::milliseconds lastEventPeriod{16};
  static constexpr std::string_view applicationID = "org.zelvo.Dudazurer";
  static constexpr std::string_view powerReason = "Zelvo is sharing this screen";
  static constexpr std::string_view accessibilityBlockedReason =
      "The X server on the computer lacks the input extension XTEST.";
  static constexpr std::string_view soundUnavailable = "Sound isn't available for this display.";

  // Everything the controller is built from besides the system seams. The
  // defaults are the product's; tests replace what they must.
  struct Parts {
    HostServices services;
    // The trust file (DESIGN: $XDG_DATA_HOME/Zelvo/trusted-devices.json).
    std::filesystem::path trustFile = TrustStore::defaultFileLocation();
    // Loads the host's signing key, or makes and keeps a new one.
    std::function<Ed25519PrivateKey()> loadIdentity;
    std::string hostName = "Computer";
    // The features are set by the controller; the rest is used as given.
    LinkSettings link;
    StreamPipeline::EncoderFactory makeEncoder;
    std::filesystem::path receivedFilesFolder = FileReceiver::downloadsFolder();
    // Either may give nothing: no clipboard bridging, no virtual display.
    std::function<std::unique_ptr<ClipboardBridge>()> makeClipboard;
    std::function<std::unique_ptr<VirtualDisplay>()> makePhoneDisplay;
    std::function<std::shared_ptr<AudioRelay>()> makeAudioRelay;
    // Clocks: the countdown's (counts across suspend), the one the local
    // activity is compared on, and the wall clock of what is shown.
    std::function<BootClock::time_point()> bootNow = [] { return BootClock::now(); };
    std::function<std::chrono::steady_clock::time_point()> steadyNow = [] { return std::chrono::steady_clock::now(); };
    std::function<QDateTime()> wallNow = [] { return QDateTime::currentDateTimeUtc(); };
    // Quit and relaunch wait at most this long for the links to close.
    std::chrono::milliseconds closeWait{3000};
    // Ends the application (after quit() or relaunch()).
    std::function<void()> quitApplication;
  };

  explicit HostController(Parts parts, QObject* parent = nullptr);
  ~HostController() override;

  // HostState: settings.
  void setAllowInputSetting(bool on) override;
  void setShareOnLaunchSetting(bool on) override;
  void setKeepAwakeSetting(bool on) override;
  void setAllowRemoteDisplaySwitchSetting(bool on) override;
  void setRemoteAccessSetting(bool on) override;
  void setAllowDisconnectActionsSetting(bool on) override;

  // HostState: operations.
  void start() override;
  void stopSharing() override;
  void selectDisplay(quint32 displayID) override;
  void refreshDisplays() override;
  void createInvitation() override;
  void cancelInvitation() override;
  void respondToApproval(const QString& deviceFingerprint, bool allow) override;
  void cancelDisconnectTimer() override;
  void disconnectDevice() override;
  void forgetDevice(const QString& deviceID) override;
  void relaunch() override;
  void quit() override;

  // Stops sharing, closing every link with `reason`.
  void stop(CloseReason reason);
  void refreshPermissions();
  // Why capture cannot run now, for the client and the dashboard.
  std::optional<std::string> captureUnavailableReason() const;

  // Read-only access for tests and the harness.
  const std::shared_ptr<HostServer>& server() const { return server_; }
  const std::shared_ptr<StreamPipeline>& pipeline() const { return pipeline_; }
  const std::shared_ptr<TrustStore>& trust() const { return trust_; }
  const std::shared_ptr<InvitationRegistry>& invitations() const { return invitations_; }
  const std::shared_ptr<FrameSource>& source() const { return source_; }
  const DisconnectPolicy& disconnectPolicy() const { return disconnectPolicy_; }
  const FileReceiverQueue& files() const { return *files_; }
  bool audioWanted() const { return audioWanted_; }

private:
  // A hop to the main thread that does nothing once the controller is gone;
  // a value, so that callbacks on other threads can hold it without
  // touching the controller.
  struct MainHop {
    std::shared_ptr<MainScheduler> scheduler;
    std::weak_ptr<int> alive;
    HostController* controller = nullptr;

    // For work that already runs on the main thread (a timer's, or a
    // callback of a main-thread component): calls `work(controller, args...)`
    // while the controller exists.
    template <typename Work>
    auto guarded(Work work) const {
      return [alive = alive, controller = controller, work = std::move(work)](auto&&... args) mutable {
        if (alive.lock()) {
          work(*controller, std::forward<decltype(args)>(args)...);
        }
      };
    }

    // Posts `work(controller)`; `orElse()` instead when the controller is gone.
    template <typename Work, typename OrElse = void (*)()>
    void operator()(
        Work work, OrElse orElse = [] {}) const {
      scheduler->post(
          [alive = alive, controller = controller, work = std::move(work), orElse = std::move(orElse)]() mutable {
            if (alive.lock()) {
              work(*controller);
            } else {
              orElse();
            }
          });
    }
  };
  struct Prepared;
  // A virtual display request with its place among the requests of both
  // virtual display kinds, as the client sent them.
  template <typename T>
  struct InOrder {
    T value;
    std::uint64_t order = 0;
  };

  HostController(Prepared prepared, QObject* parent);
  MainHop hop() { return MainHop{services_.scheduler, alive_, this}; }
  // For what a client's messages make the main thread do: dropped, not
  // done, once the application has begun to quit.
  MainHop clientHop() { return MainHop{clientWork_, alive_, this}; }

  bool onMainThread(std::string_view operation) const;
  void writeSetting(std::string_view key, bool on);
  void applyInputPolicy();
  void applyRemoteAccess();
  void installPermissionWatch();
  void permissionTick();
  void trustChanged(std::vector<TrustedDevice> devices);

  // Server and pipeline events (host_controller_sessions.cpp).
  void wireCallbacks();
  void wirePipelineCallbacks(const MainHop& main);
  // The client's requests of which only the newest counts: a burst costs no
  // more than its last message.
  void wireLatestRequests();
  void wireForwarding(const MainHop& main);
  void presentPairingRequest(PairingRequest request, HostServer::Decision decide);
  void approvalExpired(ApprovalDesk::Clock::time_point deadline);
  // `why` ends the status line ("sharing stopped").
  void approvalWithdrawn(const std::string& deviceFingerprint, std::string_view why);
  // The name the status line gives the request on the sheet.
  std::string pendingApprovalName() const;
  void sessionStarted(const std::shared_ptr<HostLink>& link, std::optional<std::string> deviceName);
  void sessionEnded(std::optional<LinkError> error);
  void listenerStateChanged(const ListenerState& state);
  void sendControl(ControlMessage message);
  bool hasActiveLink() const;

  // Sharing (host_controller_sharing.cpp).
  void finishStart(std::uint64_t generation);
  void startCapture();
  void restartCapture();
  // A capture restart is posted, or the new source has not started yet.
  bool captureStarting() const;
  // Switches sound on again for a client that wants it, once the capture
  // source being started has started.
  void resumeAudioAfterCaptureStart();
  void resumeAudioIfPending();
  void captureStopped(std::uint32_t displayID, const std::shared_ptr<FrameSource>& stopped, CaptureStop ended);
  void updatePowerAssertion();
  // Waits (bounded) until the server has closed its links, then `then`.
  void afterLinksClosed(std::function<void()> then);
  // The application quits: what waits on the main thread for a client is
  // dropped. False when the quit had begun already.
  bool beginQuit();

  // Displays and invitations (host_controller_sharing.cpp).
  void sendDisplays();
  void remoteSelectDisplay(std::uint32_t displayID);
  // The display is selected and, while sharing, captured or about to be.
  bool alreadyShared(std::uint32_t displayID) const;
  // The pairing on the sheet has used the shown invitation up (answered,
  // lapsed or withdrawn): the dashboard stops showing it.
  void approvalEnded();

  // Application list, virtual display, system observers and network watch
  // (host_controller_desktop.cpp).
  // Reads the desktop itself unless given what was just read.
  void sendApps(const std::optional<AppSnapshot>& current = std::nullopt);
  void appsChanged();
  void pinnedAppsChanged(std::vector<std::string> bundleIDs);
  // The newest of the client's `activateApp` and `openApp`.
  void appRequested(AppListControl::Request request);
  void activateAppRequested(std::int32_t pid);
  void openAppRequested(const std::string& bundleID);
  bool showcaseMode() const;
  void sendPhoneDisplayState();
  void phoneDisplayRequested(InOrder<PhoneDisplayControl::Request> asked);
  PhoneDisplayControl::Hooks phoneDisplayHooks();
  void setPhoneDisplayExclusive(InOrder<bool> asked);
  void installObservers();
  void handleSleepOrSessionResign();
  void prepareForSleep();
  void releaseSleepDelay();
  void wokeFromSleep();
  void handleScreenLocked();
  void willTerminate();
  void startNetworkWatch();
  void networkChanged(const std::string& signature);

  // Sound, clipboard and files (host_controller_forwarding.cpp).
  // The client's wish: the current session's sound from now on.
  void audioListenRequested(bool listen);
  void setAudio(bool listen);
  // Sound comes from the source that feeds the pipeline, through the relay.
  bool audioRunning() const;
  // To the session that listens, while it lasts.
  void sendAudioState(bool active, std::optional<std::string> reason);
  void fileSaved(const std::filesystem::path& saved);
  // A flood of events (thousands of saved files) redraws the status line
  // at most once a frame: the first text at once, the newest of the rest at
  // the end of each period.
  void publishLastEventPaced(std::string text);
  void publishPacedLastEvent();
  void publishLastEvent(std::optional<std::string> text) override;
  // Where the messages of file work started now go: back to this session,
  // on the main thread, and nowhere once it has ended.
  FileReceiverQueue::Reply replyToCurrentSession();
  // A clipboard message to the session of `ticket`: turned into bytes on
  // the encoding thread, then sent if that session still lasts.
  void sendClipboard(SessionLedger::Ticket ticket, ControlMessage message);

  // Disconnect countdown (host_controller_forwarding.cpp).
  void disconnectActionChosen(DisconnectAction action);
  void scheduleDisconnectAction(const std::optional<LinkError>& error);
  void armCountdownCheck(DisconnectPolicy::Pending pending);
  void runDisconnectCountdown(DisconnectPolicy::Pending pending);
  bool localUserActive();
  void turnDisplayOffAfterDisconnect();
  void checkDisplayWoke();
  // The display slept by our hand is awake again: its settings come back.
  void displayWoke();

  Parts parts_;
  HostServices& services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  const std::thread::id mainThread_;
  // The main scheduler for the clients' work, closed as the application
  // quits.
  std::shared_ptr<ClosableScheduler> clientWork_;

  std::shared_ptr<InvitationRegistry> invitations_;
  std::shared_ptr<StreamPipeline> pipeline_;
  std::unique_ptr<VirtualDisplay> phoneDisplay_;
  std::unique_ptr<PhoneDisplayControl> phoneDisplayControl_;
  std::unique_ptr<AppListControl> apps_;
  std::unique_ptr<ClipboardBridge> clipboard_;
  // The file work runs on the receiver's own queue.
  std::unique_ptr<FileReceiverQueue> files_;
  // The session that the main thread serves: what a session's messages
  // started answers that session only.
  SessionLedger sessions_;
  // The session whose clipboard sync the bridge serves.
  SessionLedger::Ticket clipboardSession_;
  // Makes the bytes of clipboard messages (a picture's JSON and Base64)
  // away from this thread and from the link's.
  std::unique_ptr<EncodingQueue> clipboardEncoding_ = std::make_unique<EncodingQueue>();
  // The session whose listening the relay serves.
  SessionLedger::Ticket audioSession_;
  std::shared_ptr<AudioRelay> audio_;
  bool audioWanted_ = false;
  // The source the relay listens to, and whether it gives sound: what the
  // client's wish is compared with.
  std::weak_ptr<FrameSource> audioSource_;
  bool audioDelivering_ = false;
  DisconnectPolicy disconnectPolicy_;
  Uuid sessionUUID_;
  ScheduledWork disconnectTimer_;
  // When the display was last put to sleep, until it is seen awake again.
  std::optional<std::chrono::steady_clock::time_point> displaySleptAt_;
  ScheduledWork wakeWatch_;
  ApprovalDesk approvals_;
  ScheduledWork approvalTimer_;
  // The shown invitation that the request on the sheet holds, if it is one.
  std::optional<std::string> approvalInvitationID_;
  // A paced status text waiting for the end of the period, and that period.
  std::optional<std::string> pacedLastEvent_;
  ScheduledWork lastEventPeriod_;
  std::shared_ptr<FrameSource> source_;
  // The display source_ captures.
  std::uint32_t sourceDisplayID_ = 0;
  // source_ has finished starting; sound waits for that.
  bool sourceStarted_ = false;
  // A restart of capture is posted: it takes the selection as it is then.
  bool captureRestartPosted_ = false;
  bool audioResumePending_ = false;
  std::shared_ptr<TrustStore> trust_;
  std::shared_ptr<SerialQueue> serverQueue_;
  std::shared_ptr<HostServer> server_;
  ScheduledWork permissionTimer_;
  // From the system's announcement of a sleep until the wake: the sleep
  // delay is not taken again meanwhile.
  bool goingToSleep_ = false;
  // The sleep waits for the session's close to be sent.
  bool sleepWaitsForClose_ = false;
  ScheduledWork sleepDelayTimer_;
  bool networkWatchStarted_ = false;
  std::unique_ptr<NetworkWatch> networkWatch_;
  NetworkChange network_;
  // Raised by every start and stop, so that a start task that resumes after
  // a stop (or a newer start) does nothing.
  std::uint64_t startGeneration_ = 0;
  // The client's requests of which only the newest counts; the display's
  // waits while a capture start is under way, the virtual display's while
  // one is being adopted or removed.
  std::unique_ptr<LatestRequest<std::uint32_t>> displayRequests_;
  std::unique_ptr<LatestRequest<InOrder<PhoneDisplayControl::Request>>> phoneDisplayRequests_;
  // Waits like the virtual display's, so that it acts on the display asked
  // for before it; one sent before a display was made or removed since is
  // dropped (it was meant for a display that is gone).
  std::unique_ptr<LatestRequest<InOrder<bool>>> exclusiveRequests_;
  std::uint64_t displayChangeOrder_ = 0;
  std::unique_ptr<LatestRequest<bool>> audioRequests_;
  std::unique_ptr<LatestRequest<std::vector<std::string>>> pinnedAppsRequests_;
  // The application to bring to the front, by pid or by id.
  std::unique_ptr<LatestRequest<AppListControl::Request>> appRequests_;
};

}  // namespace zelvo
