#pragma once

#include "core/link/link_timings.h"
#include "core/link/net/service_discovery.h"
#include "core/link/net/tcp_connection.h"
#include "core/link/net/websocket_connection.h"
#include "core/protocol/zelvo_protocol.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zelvo {

// What the host server, its relay agents and the client link are configured
// with: the relay servers, the features the host announces, the platform's
// DNS-SD, the durations, the bounds on work done for peers that have not
// authenticated, and (for tests only) extra TLS authorities. The defaults are
// the product's. Each component keeps its own copy from its creation on.
struct LinkSettings {
  // The relay servers' WebSocket base addresses, default relay first: one
  // host relay agent per entry, and the client's relay candidates.
  std::vector<std::string> relayBases = ZelvoProtocol::relayBases();
  // Host: the feature names every admitting verdict announces.
  std::vector<std::string> features{"zoomRegions"};
  // Advertises the host's listener and resolves a client's service route;
  // none means nothing is advertised and service routes are unreachable.
  std::shared_ptr<ServiceDiscovery> discovery;

  LinkTimings timings;
  // Host: connections still in the handshake at once. At the cap, the one
  // that has waited longest without a hello is closed for a newcomer; when
  // all are past their hello, the newcomer is closed at accept.
  std::size_t maxUnauthenticatedConnections = 16;
  // Relay agent: pipes handed to the server that have not authenticated yet
  // (the same rule at the cap).
  std::size_t maxPendingRelayPipes = 16;
  // Every connection: the most bytes waiting to be sent (well above one
  // large picture and its sound); a link that reaches it is ended.
  std::size_t maxQueuedSendBytes = 16 * 1024 * 1024;
  // PEM certificates trusted beside the system's for wss:// relays.
  std::string extraCertificateAuthorities;
  // Host: the address the listener binds; empty = every interface.
  std::string listenAddress;

  // The first relay base, or an empty string when there is none.
  std::string relayBase() const { return relayBases.empty() ? std::string{} : relayBases.front(); }
  // Replaces relayBases by the one-entry list {base}.
  void setRelayBase(std::string base) { relayBases = {std::move(base)}; }
};

// The settings of a direct TCP connection: the client's, or one that the
// host's listener accepted (each with its own keep-alive idle time).
inline TcpConnection::Options tcpParameters(const LinkSettings& settings, std::chrono::seconds keepAliveIdle) {
  TcpConnection::Options options;
  options.connectTimeout = settings.timings.directConnectTimeout;
  options.keepAliveIdle = keepAliveIdle;
  options.closeLinger = settings.timings.closeLinger;
  options.userTimeout = settings.timings.tcpUserTimeout;
  options.maxQueuedBytes = settings.maxQueuedSendBytes;
  return options;
}

// The WebSocket settings of every relay connection (control, pipes, the
// client's relay sockets); TLS is chosen by the URL's scheme.
inline WebSocketOptions webSocketParameters(const LinkSettings& settings) {
  WebSocketOptions options;
  options.connectTimeout = settings.timings.webSocketConnectTimeout;
  options.keepAliveIdle = settings.timings.webSocketKeepAliveIdle;
  options.maxMessageSize = 16 * 1024 * 1024;
  options.closeLinger = settings.timings.closeLinger;
  options.userTimeout = settings.timings.tcpUserTimeout;
  options.maxQueuedBytes = settings.maxQueuedSendBytes;
  options.extraCertificateAuthorities = settings.extraCertificateAuthorities;
  return options;
}

}  // namespace zelvo
