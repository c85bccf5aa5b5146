#pragma once

#include "core/link/auth_failure.h"
#include "core/link/crypto/ed25519.h"
#include "core/link/crypto/sha256.h"
#include "core/link/framed_connection.h"
#include "core/link/handshake_records.h"
#include "core/link/link_error.h"
#include "core/link/outgoing_records.h"
#include "core/link/session_cipher.h"
#include "core/link/trusted_device.h"
#include "core/protocol/serial_queue.h"
#include "core/protocol/wire_message.h"
#include "core/session/session_link.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelvo {

// The host's end of one incoming connection: runs the host half of the
// handshake over its framed connection, asks the server for a verdict, sends
// it, then carries sealed messages both ways. Lives on the server's queue
// (the framed connection's): frames, the deadline and the verdict are handled
// there, and every callback is called there. send() and close() may be
// called from any thread; they hop onto the queue in call order. Once the
// host decides to end a link, nothing it receives counts any more, and its
// connection ends within the close linger whatever the client does. Two
// links are the same only when they are the same object.
class HostLink : public SessionLink, public std::enable_shared_from_this<HostLink> {
public:
  // The server's verdict: the admitted device, or why not.
  using Verdict = std::variant<TrustedDevice, AuthFailure>;
  // May be called from any thread, at any later time, more than once (only
  // the first call in the right phase counts).
  using VerdictCompletion = std::function<void(Verdict verdict)>;
  using Authorize =
      std::function<void(const ClientAuth& auth, const Sha256Digest& transcript, VerdictCompletion completion)>;

  static std::shared_ptr<HostLink> create(
      std::shared_ptr<FramedConnection> framed, std::uint64_t sessionID, std::string remoteDescription,
      std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(60));
  ~HostLink() override;

  // Installed by the server before start().
  Authorize authorize;
  std::optional<Ed25519PrivateKey> hostIdentity;
  std::string hostName;
  // The feature names the admitting verdict announces.
  std::vector<std::string> features;
  // Asked on the queue right before an admitted device becomes the session:
  // false refuses it as unknownDevice (it was forgotten meanwhile).
  std::function<bool(const TrustedDevice& device)> confirmAdmission;
  std::function<void(const std::shared_ptr<HostLink>& link)> onEstablished;
  // Installed when the link becomes the active session; replaceable on the
  // queue.
  std::function<void(WireMessage message)> onMessage;
  // The host has decided to end this established link (a close, whose
  // close message may still be on its way): the session is over from now
  // on, though onClosed comes only when the connection has finished. Once,
  // with the reason the close carries.
  std::function<void(const std::shared_ptr<HostLink>& link, CloseReason reason)> onEnding;
  std::function<void(const std::shared_ptr<HostLink>& link, std::optional<LinkError> error)> onClosed;

  // Starts the handshake deadline and the connection. Called once, on the
  // queue.
  void start();
  // Sealed and sent once established; dropped otherwise. Any thread. The
  // message's bytes are made on the queue; a large one is better made
  // aside and given to sendEncoded(). Either way it is sealed a slice at a
  // time (see OutgoingRecords), in the order of the calls.
  void send(WireMessage message) override;
  // The same for a message already turned into bytes. Any thread.
  void sendEncoded(WireMessage::EncodedParts parts) override;
  // Ends the link: with a sealed close message first when established.
  // Any thread.
  void close(CloseReason reason) override;
  // close() for a caller already on the queue: the decision takes effect
  // before anything else the queue runs.
  void closeOnQueue(CloseReason reason);
  // On the queue: ends the link with `timeout` if the client has not sent
  // its hello yet, to make room for a newcomer; false (nothing done) when
  // the link is past its hello.
  bool endIfAwaitingHello();

  std::uint64_t sessionID() const { return sessionID_; }
  const std::string& remoteDescription() const { return remoteDescription_; }
  const std::shared_ptr<SerialQueue>& queue() const { return framed_->queue(); }
  // The admitted device; set once, just before onEstablished. Any thread.
  std::optional<TrustedDevice> device() const;
  // On the queue.
  bool isEstablished() const { return phase_ == Phase::established; }
  bool isClosed() const { return phase_ == Phase::closed; }

private:
  enum class Phase { awaitHello, awaitAuth, authorizing, established, closed };

  HostLink(std::shared_ptr<FramedConnection> framed, std::uint64_t sessionID, std::string remoteDescription,
           std::chrono::steady_clock::duration handshakeTimeout);

  void handleFrame(Bytes frame);
  void answerHello(const Bytes& frame);
  void receiveAuth(const Bytes& frame);
  void receiveMessage(Bytes frame);
  void protocolError(const std::string& text);
  void completeAuthorization(Verdict verdict);
  void reject(AuthFailure reason);
  void sendOnQueue(WireMessage message);
  void sendEncodedOnQueue(WireMessage::EncodedParts parts);
  bool canSend() const;
  // Queues a record behind those waiting to be sealed and seals a slice
  // now if no slice is due already.
  void queueRecord(WireMessage::EncodedParts parts, FramedConnection::SendCompletion completion);
  // Seals one slice of what waits and hands every completed record to the
  // connection; comes back for the next slice after the queue's other work.
  void sealOutgoing();
  // A message that cannot be turned into bytes or sealed is this end's
  // fault: the link ends as a protocol error.
  void sendingFailed(const std::exception& error);
  void disconnectOnQueue(CloseReason reason);
  void framedClosed(std::optional<LinkError> error);
  void handshakeDeadlinePassed();

  std::shared_ptr<FramedConnection> framed_;
  std::optional<SessionCipher> cipher_;
  // What waits to be sealed, in order, and whether its next slice is due.
  OutgoingRecords outgoing_;
  bool sliceDue_ = false;
  Sha256Digest transcript_{};
  Phase phase_ = Phase::awaitHello;
  // A refusal or a close is on its way out: nothing the client sends counts
  // any more.
  bool ending_ = false;
  mutable std::mutex deviceLock_;
  std::optional<TrustedDevice> device_;
  const std::uint64_t sessionID_;
  const std::string remoteDescription_;
  const std::chrono::steady_clock::duration handshakeTimeout_;
  SerialQueue::DelayedWork deadline_;
};

}  // namespace zelvo
