#pragma once

#include "core/link/client_link.h"
#include "core/link/fingerprint.h"
#include "core/link/host_server.h"
#include "core/link/invitation_registry.h"
#include "core/link/trust_store.h"
#include "core/protocol/serial_queue.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// Text events from callbacks on other threads, for a test to wait on.
class EventLog {
public:
  void add(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool has(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  bool waitFor(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& predicate,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return predicate(events_); });
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

inline std::string describe(const std::optional<LinkError>& error) {
  return error ? error->text() : std::string("none");
}

// Timings short enough for tests that wait on them; the relays are the
// given local test relays (none by default): tests never reach the
// deployment's.
inline LinkSettings testSettings(std::vector<std::string> relayBases = {}) {
  LinkSettings settings;
  settings.relayBases = std::move(relayBases);
  settings.listenAddress = "127.0.0.1";
  settings.timings.relayPingInterval = std::chrono::milliseconds(50);
  settings.timings.relaySilenceLimit = std::chrono::seconds(5);
  settings.timings.backoffBase = std::chrono::duration<double>(0.02);
  settings.timings.backoffCap = std::chrono::duration<double>(0.2);
  return settings;
}

// A host server on its own queue, with a trust file in a temporary folder,
// recording its events as "start:<n>", "end:<n>:<error>",
// "message:<n>:<case>", "listener:<state>", "relay:<state>",
// "pairing:<name>".
class TestHost {
public:
  explicit TestHost(LinkSettings settings = testSettings(), std::string name = "Desk")
      : trust(std::make_shared<TrustStore>(folder / "trusted-devices.json")),
        invitations(std::make_shared<InvitationRegistry>(std::chrono::seconds(120))),
        server(HostServer::create(identity, std::move(name), trust, invitations, queue, std::move(settings))) {
    server->onSessionStart = [this](const std::shared_ptr<HostLink>& link) {
      log.add("start:" + std::to_string(link->sessionID()));
    };
    server->onSessionEnd = [this](const std::shared_ptr<HostLink>& link, std::optional<LinkError> error) {
      log.add("end:" + std::to_string(link->sessionID()) + ":" + describe(error));
    };
    server->onMessage = [this](const std::shared_ptr<HostLink>& link, WireMessage message) {
      std::string name = "binary";
      if (const auto* control = std::get_if<ControlMessage>(&message)) {
        name = std::string(control->caseName());
      }
      log.add("message:" + std::to_string(link->sessionID()) + ":" + name);
    };
    server->onListenerState = [this](const ListenerState& state) { log.add("listener:" + state.text()); };
    server->onRelayState = [this](const RelayAgent::State& state) { log.add("relay:" + state.text()); };
  }

  ~TestHost() {
    server->stop(CloseReason::hostStopped);
    queue->sync([] {});
    queue->sync([&] { server.reset(); });
  }

  // Starts listening and waits for this start's ready state and port.
  std::uint16_t listen(std::uint16_t port = 0, bool advertise = false) {
    auto readies = [](const std::vector<std::string>& events) {
      return std::count(events.begin(), events.end(), "listener:ready");
    };
    const auto before = readies(log.events());
    server->start(port, advertise);
    log.waitUntil([&](const auto& events) { return readies(events) > before; });
    return server->port().value_or(0);
  }

  std::string fingerprint() const { return server->fingerprint(); }

  // Trusts a device key as if it had been paired.
  void trustDevice(const Ed25519PrivateKey& key, const std::string& name) {
    auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now() - std::chrono::hours(1));
    trust->upsert(TrustedDevice{name, Bytes(key.publicKey().begin(), key.publicKey().end()), now, now});
  }

  TempFolder folder;
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.host");
  Ed25519PrivateKey identity = Ed25519PrivateKey::generate();
  std::shared_ptr<TrustStore> trust;
  std::shared_ptr<InvitationRegistry> invitations;
  std::shared_ptr<HostServer> server;
  EventLog log;
};

// A client link on its own queue, recording "established:<session>",
// "message:<case>" and "closed:<error>".
class TestClient {
public:
  TestClient(const Route& route, ClientLink::Config config, LinkSettings settings = testSettings()) {
    queue->sync([&] {
      link = ClientLink::create(route, std::move(config), queue, std::move(settings));
      install();
    });
  }

  ~TestClient() {
    queue->sync([&] { link.reset(); });
  }

  void start(std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) {
    queue->sync([&] { link->start(timeout); });
  }

  std::optional<AuthResult> result() {
    std::lock_guard lock(mutex);
    return established;
  }

  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.client");
  std::shared_ptr<ClientLink> link;
  EventLog log;

private:
  void install() {
    link->onEstablished = [this](const AuthResult& result) {
      {
        std::lock_guard lock(mutex);
        established = result;
      }
      log.add("established:" + std::to_string(result.sessionID));
    };
    link->onMessage = [this](WireMessage message) {
      std::string name = "binary";
      if (const auto* control = std::get_if<ControlMessage>(&message)) {
        name = std::string(control->caseName());
      }
      log.add("message:" + name);
    };
    link->onClosed = [this](std::optional<LinkError> error) { log.add("closed:" + describe(error)); };
  }

  std::mutex mutex;
  std::optional<AuthResult> established;
};

// More bytes than the kernel holds for one loopback connection whose peer
// does not read (its send buffer and the peer's receive buffer at their
// largest, as this network namespace allows), and a little more.
inline std::size_t moreThanTheKernelHolds() {
  const auto largest = [](const char* path) {
    std::ifstream limits(path);
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 0;
    limits >> least >> initial >> most;
    return most;
  };
  return largest("/proc/sys/net/ipv4/tcp_wmem") + largest("/proc/sys/net/ipv4/tcp_rmem") + (std::size_t{1} << 20);
}

// Sends `bytes` of video in 1 MiB packets on an established link, so that
// whatever the host sends after them waits until the peer has read them.
// The settings' maxQueuedSendBytes must leave room for them.
inline void sendUnreadBacklog(HostLink& link, std::size_t bytes) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  for (std::size_t sent = 0; sent < bytes; sent += piece) {
    link.send(WireMessage(VideoPacket{sent / piece + 1, 0, false, 0, Bytes(piece, 0x5a)}));
  }
}

inline ClientLink::Config clientConfig(const Ed25519PrivateKey& key, const std::string& hostFingerprint,
                                       std::string name = "Phone") {
  return ClientLink::Config{key, std::move(name), hostFingerprint, std::nullopt};
}

}  // namespace zelvo
