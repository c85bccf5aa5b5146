#pragma once

#include "core/link/link_timings.h"
#include "core/link/net/websocket_connection.h"

#include <cstddef>
#include <string>

namespace zelvo {

// What the host server, its relay agents and the client link are configured
// with beyond their Part-given inputs: the durations, the bounds on work done
// for peers that have not authenticated, and (for tests only) extra TLS
// authorities. The defaults are the product's.
struct LinkSettings {
  LinkTimings timings;
  // Host: connections still in the handshake at once; more are closed at
  // accept.
  std::size_t maxUnauthenticatedConnections = 16;
  // Relay agent: pipes handed to the server that have not authenticated yet.
  std::size_t maxPendingRelayPipes = 16;
  // PEM certificates trusted beside the system's for wss:// relays.
  std::string extraCertificateAuthorities;
  // Host: the address the listener binds; empty = every interface.
  std::string listenAddress;
};

// The WebSocket settings of every relay connection (control, pipes, the
// client's relay sockets); TLS is chosen by the URL's scheme.
inline WebSocketOptions webSocketParameters(const LinkSettings& settings) {
  WebSocketOptions options;
  options.connectTimeout = settings.timings.webSocketConnectTimeout;
  options.keepAliveIdle = settings.timings.webSocketKeepAliveIdle;
  options.maxMessageSize = 16 * 1024 * 1024;
  options.extraCertificateAuthorities = settings.extraCertificateAuthorities;
  return options;
}

}  // namespace zelvo
