#pragma once

#include <chrono>

namespace zelvo {

// Every duration of the link in one value, so that tests can shorten them.
// The defaults are the product's values.
struct LinkTimings {
  using Duration = std::chrono::steady_clock::duration;
  using Seconds = std::chrono::duration<double>;

  // Host link: from start to establishment.
  Duration handshakeTimeout = std::chrono::seconds(60);
  // Host server: a pending pairing approval is declined after this.
  Duration approvalTimeout = std::chrono::seconds(55);

  // Relay agent: text ping period, and the silence that counts as loss.
  Duration relayPingInterval = std::chrono::seconds(25);
  Duration relaySilenceLimit = std::chrono::seconds(70);
  // Relay agent retry delays: base * 2^attempt, capped, times a jitter; the
  // exhausted delay applies when the backoff gives none.
  Seconds backoffBase{2.0};
  Seconds backoffCap{60.0};
  Duration exhaustedRetryDelay = std::chrono::seconds(60);

  // Client link: a connection must be ready (or a relay must report the
  // host) within these.
  Duration directReadyTimeout = std::chrono::milliseconds(3500);
  Duration relayReadyTimeout = std::chrono::seconds(25);

  // Connection set-up limits.
  Duration directConnectTimeout = std::chrono::seconds(6);
  Duration webSocketConnectTimeout = std::chrono::seconds(8);

  // Ending a connection: how long a last record (a close, a refusal) may
  // wait to leave, and then how long the socket waits for the peer's end;
  // whatever is still queued after that is dropped.
  Duration closeLinger = std::chrono::seconds(2);
  // TCP_USER_TIMEOUT: sent data unacknowledged this long drops the
  // connection (a peer that vanished without a reset).
  std::chrono::milliseconds tcpUserTimeout = std::chrono::seconds(30);

  // TCP keep-alive idle time before the first probe.
  std::chrono::seconds directKeepAliveIdle{5};
  std::chrono::seconds listenerKeepAliveIdle{5};
  std::chrono::seconds webSocketKeepAliveIdle{10};
};

}  // namespace zelvo
