#include "bench/requests/bench_host.h"

#include "app/host/display/virtual_display_randr.h"
#include "app/session/clipboard/clipboard_bridge.h"
#include "app/session/encode/frame_encoder_factory.h"
#include "core/protocol/zelvo_protocol.h"
#include "tests/e2e/link_peers.h"
#include "tests/support/control_cases.h"
#include "tests/support/fake_relauncher.h"
#include "tests/support/fake_settings_store.h"

#include <QCoreApplication>
#include <QTimer>

namespace zelvo::bench {

Phone::Phone(std::uint16_t port, const Ed25519PrivateKey& key, const std::string& fingerprint) {
  // A burst is queued whole: the client is not what is measured.
  LinkSettings settings = testSettings();
  settings.maxQueuedSendBytes = std::size_t{1} << 30;
  queue_->sync([&] {
    link_ = ClientLink::create(Route::host("127.0.0.1", port), clientConfig(key, fingerprint), queue_, settings);
    link_->onMessage = [this](WireMessage message) { receive(std::move(message)); };
    link_->onClosed = [this](std::optional<LinkError> error) {
      std::lock_guard lock(mutex_);
      closed_ = describe(error);
    };
    link_->start(std::chrono::seconds(20));
  });
}

Phone::~Phone() {
  queue_->sync([&] { link_.reset(); });
}

void Phone::receive(WireMessage message) {
  if (auto* video = std::get_if<VideoPacket>(&message)) {
    ++videoFrames_;
    link_->send(WireMessage(ControlMessage(ControlMessage::FrameAck{video->sequence})));
    return;
  }
  auto* control = std::get_if<ControlMessage>(&message);
  if (!control) return;
  if (const auto* geometry = std::get_if<ControlMessage::Geometry>(control)) {
    revision_ = geometry->revision;
    link_->send(WireMessage(ControlMessage(ControlMessage::GeometryAck{geometry->revision})));
  }
  std::lock_guard lock(mutex_);
  if (const auto* pong = std::get_if<ControlMessage::Pong>(control)) {
    pongs_.emplace(pong->value, Clock::now());
  }
  lastOfKind_.insert_or_assign(control->index(), *control);
}

void Phone::send(ControlMessage message) { link_->send(WireMessage(std::move(message))); }
void Phone::send(WireMessage message) { link_->send(std::move(message)); }

std::uint64_t Phone::ping() {
  const std::uint64_t value = nextPing_++;
  send(ControlMessage(ControlMessage::Ping{value}));
  return value;
}

std::optional<std::string> Phone::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<Phone::Clock::time_point> Phone::pongAt(std::uint64_t value) {
  std::lock_guard lock(mutex_);
  const auto found = pongs_.find(value);
  if (found == pongs_.end()) return std::nullopt;
  return found->second;
}

bool BenchHost::make(bool control) {
  TrustStore trust(folder.path() / "trusted-devices.json");
  const auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
  trust.upsert(TrustedDevice{"Phone", Bytes(clientKey.publicKey().begin(), clientKey.publicKey().end()), now, now});

  HostController::Parts parts;
  parts.services = makeLinuxHostServices();
  // Kept apart from the user's: settings, relaunching; nothing that needs
  // the login manager or follows the network.
  auto settings = std::make_shared<FakeSettingsStore>();
  settings->writeBool("allowInput", control);
  parts.services.settings = settings;
  parts.services.relauncher = std::make_shared<FakeRelauncher>();
  parts.services.loginSessionEvents = nullptr;
  parts.services.sleepDelay = nullptr;
  parts.services.makeNetworkWatch = nullptr;
  scheduler = parts.services.scheduler;
  parts.makeEncoder = makeFrameEncoder;
  parts.makeClipboard = [] { return std::make_unique<ClipboardBridge>(); };
  parts.makePhoneDisplay = [] { return std::make_unique<VirtualDisplayRandr>(); };
  parts.trustFile = folder.path() / "trusted-devices.json";
  parts.receivedFilesFolder = folder.path() / "Received";
  parts.link = testSettings();
  parts.quitApplication = [] {};
  controller = std::make_unique<HostController>(std::move(parts));
  if (!runUntil([&] { return controller->state() == HostState::SharingState::sharing && controller->port(); })) {
    return false;
  }
  phone = std::make_unique<Phone>(*controller->port(), clientKey, controller->server()->fingerprint());
  if (!runUntil([&] {
        return controller->activeDeviceName() && phone->last<ControlMessage::Apps>() && controller->source();
      })) {
    return false;
  }
  // The stream set up, the geometry acknowledged, input let through (or
  // not), a first frame shown.
  phone->send(ControlMessage(ControlMessage::ClientHello{ZelvoProtocol::version, {VideoCodec::hevc}, "bench"}));
  return runUntil([&] {
    const auto state = phone->last<ControlMessage::InputState>();
    return phone->revision() > 0 && phone->videoFrames() > 0 && state && state->allowed == control;
  });
}

BenchHost::~BenchHost() {
  phone.reset();
  controller.reset();
  QCoreApplication::processEvents();
}

bool BenchHost::runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  // The loop sleeps between events (a beat every 2 ms wakes it), so that
  // waiting costs no CPU of its own.
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.start(2);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace zelvo::bench
