#pragma once

#include "core/link/network_connection.h"
#include "core/link/url.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace zelvo {

// Settings of every relay WebSocket: the control connection, the host's pipes
// and the client's relay sockets.
struct WebSocketOptions {
  std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(8);
  std::chrono::seconds keepAliveIdle{10};
  std::size_t maxMessageSize = 16 * 1024 * 1024;
  // A cancelled socket waits this long for its queued writes and the peer's
  // close before it drops the connection, writes pending or not.
  std::chrono::steady_clock::duration closeLinger = std::chrono::seconds(2);
  // TCP_USER_TIMEOUT: how long sent data may stay unacknowledged before the
  // connection is dropped (a peer that vanished without a reset).
  std::chrono::milliseconds userTimeout = std::chrono::seconds(30);
  // The most bytes waiting to be sent; the write that would pass it fails
  // the connection.
  std::size_t maxQueuedBytes = 16 * 1024 * 1024;
  // Extra certificate authorities (PEM) trusted beside the system's; empty
  // in the product, set by tests that run their own TLS relay.
  std::string extraCertificateAuthorities;
};

// A WebSocket client over TCP (ws) or TLS (wss, with peer verification
// against the system's authorities, SNI and host-name checking). Made
// unstarted on its owner's queue; see NetworkConnection for the contract.
// Pings are answered automatically and never reach the reader.
std::shared_ptr<NetworkConnection> makeWebSocketConnection(boost::asio::any_io_executor executor, Url url,
                                                           WebSocketOptions options);

}  // namespace zelvo
