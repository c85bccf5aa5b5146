#pragma once

#include "core/link/client_handshake.h"
#include "core/link/crypto/ed25519.h"
#include "core/link/framed_connection.h"
#include "core/link/handshake_records.h"
#include "core/link/link_error.h"
#include "core/link/link_settings.h"
#include "core/link/route.h"
#include "core/link/session_cipher.h"
#include "core/protocol/serial_queue.h"
#include "core/protocol/wire_message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelvo {

// The client's end of the link: reaches the host by a route (a direct TCP
// connection, or one WebSocket per relay raced against each other), runs the
// client half of the handshake over the first connection that is ready,
// then seals and opens every message. One attempt per link. Runs on its own
// serial queue: every callback is called there; send() and close() hop
// there from any thread.
class ClientLink : public std::enable_shared_from_this<ClientLink> {
public:
  struct Config {
    Ed25519PrivateKey identity;
    std::string deviceName;                                       // cut to 64 characters in the handshake
    std::string hostFingerprint;                                  // the host's key must have it
    std::optional<ClientHandshake::InvitationSecret> invitation;  // when pairing
  };

  enum class Phase { connecting, awaitServerHello, awaitAuth, established, closed };

  // Where a route leads.
  struct Endpoint {
    struct Service {  // a DNS-SD instance
      std::string name;
      std::string type;
      std::string domain;
      bool operator==(const Service&) const = default;
    };
    struct HostPort {
      std::string host;
      std::uint16_t port = 0;
      bool operator==(const HostPort&) const = default;
    };
    struct WebSocket {  // a relay's client socket
      std::string url;
      bool operator==(const WebSocket&) const = default;
    };
    std::variant<Service, HostPort, WebSocket> value;
    bool operator==(const Endpoint&) const = default;
  };

  // The endpoint of a route: the service "_zelvo._tcp" in "local.", the
  // host and port (47820 for a port of 0), or the first relay's client
  // socket; nothing for a relay route without relays.
  static std::optional<Endpoint> endpoint(const Route& route, const std::vector<std::string>& relayBases);

  // Nothing starts before start().
  static std::shared_ptr<ClientLink> create(const Route& route, Config config, std::shared_ptr<SerialQueue> queue,
                                            LinkSettings settings = {});
  // A direct link to an endpoint (a WebSocket endpoint waits for the relay).
  static std::shared_ptr<ClientLink> create(const Endpoint& endpoint, Config config, std::shared_ptr<SerialQueue> queue,
                                            LinkSettings settings = {});
  ~ClientLink();

  // Set before start().
  std::function<void(const AuthResult& result)> onEstablished;
  std::function<void(WireMessage message)> onMessage;
  // The end of the link, at most once.
  std::function<void(std::optional<LinkError> error)> onClosed;

  // On the queue (or before anything can arrive); once.
  void start(std::chrono::steady_clock::duration timeout);
  // Any thread.
  void send(WireMessage message);
  void close(CloseReason reason);

  // On the queue.
  Phase phase() const { return phase_; }

private:
  ClientLink(Config config, std::shared_ptr<SerialQueue> queue, LinkSettings settings,
             std::chrono::steady_clock::duration readyTimeout);

  void wire(const std::shared_ptr<FramedConnection>& framed);
  void raceWon(const std::shared_ptr<FramedConnection>& winner);
  void racerClosed(const std::shared_ptr<FramedConnection>& racer, std::optional<LinkError> error,
                   const std::shared_ptr<std::optional<LinkError>>& lastError);
  void sendHello();
  void handleFrame(Bytes frame);
  void handleFrameOrThrow(Bytes frame);
  void fail(LinkError error);
  void end(std::optional<LinkError> error);
  void overallTimeoutFired();
  void readyTimeoutFired();
  void sendOnQueue(WireMessage message);
  void disconnectOnQueue(CloseReason reason);
  void finishSilently(const std::shared_ptr<FramedConnection>& framed);

  std::shared_ptr<SerialQueue> queue_;
  LinkSettings settings_;
  std::shared_ptr<FramedConnection> framed_;
  std::vector<std::shared_ptr<FramedConnection>> racing_;
  bool isRelayRace_ = false;
  Config config_;
  ClientHandshake handshake_;
  std::optional<SessionCipher> cipher_;
  Phase phase_ = Phase::connecting;
  SerialQueue::DelayedWork timer_;
  SerialQueue::DelayedWork readyTimer_;
  std::chrono::steady_clock::duration readyTimeout_;
};

}  // namespace zelvo
