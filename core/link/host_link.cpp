#include "core/link/host_link.h"

#include "core/link/sealed_messages.h"
#include "core/link/server_handshake.h"
#include "core/protocol/control_message.h"
#include "core/protocol/diag.h"

#include <exception>

namespace zelvo {

std::shared_ptr<HostLink> HostLink::create(std::shared_ptr<FramedConnection> framed, std::uint64_t sessionID,
                                           std::string remoteDescription,
                                           std::chrono::steady_clock::duration handshakeTimeout) {
  return std::shared_ptr<HostLink>(
      new HostLink(std::move(framed), sessionID, std::move(remoteDescription), handshakeTimeout));
}

HostLink::HostLink(std::shared_ptr<FramedConnection> framed, std::uint64_t sessionID, std::string remoteDescription,
                   std::chrono::steady_clock::duration handshakeTimeout)
    : framed_(std::move(framed)),
      sessionID_(sessionID),
      remoteDescription_(std::move(remoteDescription)),
      handshakeTimeout_(handshakeTimeout) {}

HostLink::~HostLink() { deadline_.cancel(); }

std::optional<TrustedDevice> HostLink::device() const {
  std::lock_guard lock(deviceLock_);
  return device_;
}

void HostLink::start() {
  framed_->onFrame = [weak = weak_from_this()](Bytes frame) {
    if (auto self = weak.lock()) {
      self->handleFrame(std::move(frame));
    }
  };
  framed_->onClosed = [weak = weak_from_this()](std::optional<LinkError> error) {
    if (auto self = weak.lock()) {
      self->framedClosed(std::move(error));
    }
  };
  deadline_ = queue()->postAfter(handshakeTimeout_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->handshakeDeadlinePassed();
    }
  });
  framed_->start();
}

void HostLink::handleFrame(Bytes frame) {
  if (ending_) {
    return;
  }
  switch (phase_) {
    case Phase::awaitHello:
      answerHello(frame);
      break;
    case Phase::awaitAuth:
      receiveAuth(frame);
      break;
    case Phase::established:
      receiveMessage(std::move(frame));
      break;
    case Phase::authorizing:
    case Phase::closed:
      break;  // dropped unopened
  }
}

void HostLink::answerHello(const Bytes& frame) {
  if (!hostIdentity) {
    protocolError("no host identity");
    return;
  }
  try {
    auto result = ServerHandshake::respond(frame, *hostIdentity);
    cipher_.emplace(std::move(result.cipher));
    transcript_ = result.transcript;
    framed_->send(std::move(result.serverHello), nullptr);
    phase_ = Phase::awaitAuth;
  } catch (const std::exception& error) {
    protocolError(error.what());
  }
}

void HostLink::receiveAuth(const Bytes& frame) {
  if (!cipher_) {
    return;
  }
  std::optional<ClientAuth> auth;
  try {
    auth = ClientAuth::decode(cipher_->open(frame));
  } catch (const std::exception& error) {
    protocolError(error.what());
    return;
  }
  if (!ServerHandshake::verifyDeviceSignature(*auth, transcript_)) {
    reject(AuthFailure::badSignature);
    return;
  }
  phase_ = Phase::authorizing;
  if (auto handler = authorize) {
    handler(*auth, transcript_, [weak = weak_from_this()](Verdict verdict) {
      auto self = weak.lock();
      if (!self) {
        return;
      }
      // Hop onto the queue, holding the link weakly.
      self->queue()->post([weak, verdict = std::move(verdict)]() mutable {
        if (auto link = weak.lock()) {
          link->completeAuthorization(std::move(verdict));
        }
      });
    });
  }
  // Without an authorizer the deadline ends the link.
}

void HostLink::receiveMessage(Bytes frame) {
  if (!cipher_) {
    return;
  }
  std::optional<WireMessage> message;
  try {
    message.emplace(SealedMessages::open(*cipher_, std::move(frame)));
  } catch (const std::exception& error) {
    protocolError(error.what());
    return;
  }
  if (const auto* control = std::get_if<ControlMessage>(&*message)) {
    if (const auto* close = std::get_if<ControlMessage::Close>(control)) {
      framed_->finish(LinkError::closed(close->reason));
      return;
    }
  }
  if (auto handler = onMessage) {
    handler(std::move(*message));
  }
}

void HostLink::protocolError(const std::string& text) {
  Diag::log("host protocol error: " + text);
  framed_->finish(LinkError::protocolError(text));
}

void HostLink::completeAuthorization(Verdict verdict) {
  if (phase_ != Phase::authorizing || !cipher_) {
    return;
  }
  if (const auto* failure = std::get_if<AuthFailure>(&verdict)) {
    reject(*failure);
    return;
  }
  const auto& admitted = std::get<TrustedDevice>(verdict);
  if (auto confirm = confirmAdmission; confirm && !confirm(admitted)) {
    reject(AuthFailure::unknownDevice);
    return;
  }
  {
    std::lock_guard lock(deviceLock_);
    device_ = admitted;
  }
  AuthResult result;
  result.ok = true;
  result.hostName = hostName;
  result.sessionID = sessionID_;
  result.features = features;
  Bytes sealed;
  try {
    sealed = cipher_->seal(result.encode());
  } catch (const std::exception& error) {
    protocolError(std::string("cannot seal the verdict: ") + error.what());
    return;
  }
  framed_->send(std::move(sealed), nullptr);
  phase_ = Phase::established;
  deadline_.cancel();
  if (auto established = onEstablished) {
    established(shared_from_this());
  }
}

void HostLink::reject(AuthFailure reason) {
  Diag::log("auth rejected: " + std::string(toString(reason)) + " from " + remoteDescription_);
  ending_ = true;
  AuthResult result;
  result.ok = false;
  result.reason = reason;
  result.hostName = hostName;
  result.sessionID = sessionID_;
  if (!cipher_) {
    framed_->finish(LinkError::trustRejected(reason));
    return;
  }
  Bytes sealed;
  try {
    sealed = cipher_->seal(result.encode());
  } catch (const std::exception&) {
    framed_->finish(LinkError::trustRejected(reason));
    return;
  }
  framed_->send(std::move(sealed), framed_->finishWhenSent(LinkError::trustRejected(reason)));
}

void HostLink::send(WireMessage message) {
  queue()->post([weak = weak_from_this(), message = std::move(message)]() mutable {
    if (auto self = weak.lock()) {
      self->sendOnQueue(std::move(message));
    }
  });
}

void HostLink::sendEncoded(WireMessage::EncodedParts parts) {
  queue()->post([weak = weak_from_this(), parts = std::move(parts)]() mutable {
    if (auto self = weak.lock()) {
      self->sendEncodedOnQueue(std::move(parts));
    }
  });
}

bool HostLink::canSend() const { return phase_ == Phase::established && cipher_ && !ending_; }

void HostLink::sendOnQueue(WireMessage message) {
  if (!canSend()) {
    return;
  }
  WireMessage::EncodedParts parts;
  try {
    parts = WireMessage::encodeParts(std::move(message));
  } catch (const std::exception& error) {
    sendingFailed(error);
    return;
  }
  queueRecord(std::move(parts), nullptr);
}

void HostLink::sendEncodedOnQueue(WireMessage::EncodedParts parts) {
  if (canSend()) {
    queueRecord(std::move(parts), nullptr);
  }
}

void HostLink::queueRecord(WireMessage::EncodedParts parts, FramedConnection::SendCompletion completion) {
  outgoing_.add(std::move(parts), std::move(completion));
  if (!sliceDue_) {
    sealOutgoing();
  }
}

void HostLink::sealOutgoing() {
  sliceDue_ = false;
  if (!cipher_ || framed_->isFinished()) {
    outgoing_.clear();
    return;
  }
  std::vector<OutgoingRecords::Sealed> sealed;
  try {
    sealed = outgoing_.sealSome(*cipher_);
  } catch (const std::exception& error) {
    sendingFailed(error);
    return;
  }
  for (auto& record : sealed) {
    framed_->sendPieces(std::move(record.pieces), std::move(record.completion));
  }
  if (outgoing_.empty() || framed_->isFinished()) {
    return;
  }
  // Behind whatever the queue has to do meanwhile.
  sliceDue_ = true;
  queue()->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->sealOutgoing();
    }
  });
}

void HostLink::sendingFailed(const std::exception& error) {
  outgoing_.clear();
  protocolError(std::string("cannot seal a message: ") + error.what());
}

void HostLink::close(CloseReason reason) {
  queue()->post([weak = weak_from_this(), reason] {
    if (auto self = weak.lock()) {
      self->disconnectOnQueue(reason);
    }
  });
}

void HostLink::closeOnQueue(CloseReason reason) { disconnectOnQueue(reason); }

void HostLink::disconnectOnQueue(CloseReason reason) {
  if (phase_ == Phase::closed) {
    return;
  }
  if (phase_ == Phase::established && cipher_) {
    if (ending_) {
      return;  // the first decision stands
    }
    ending_ = true;
    onMessage = nullptr;
    if (auto ending = std::move(onEnding)) {
      onEnding = nullptr;
      ending(shared_from_this(), reason);
    }
    // The close message goes out if the client takes it within the close
    // linger; the connection ends then either way.
    // Behind what was sent before it.
    queueRecord(WireMessage::encodeParts(WireMessage(ControlMessage(ControlMessage::Close{reason}))),
                framed_->finishWhenSent(LinkError::closed(reason)));
    return;
  }
  framed_->finish(LinkError::closed(reason));
}

bool HostLink::endIfAwaitingHello() {
  if (phase_ != Phase::awaitHello || ending_) {
    return false;
  }
  Diag::log("handshake slots full: closing the connection from " + remoteDescription_ +
            " that has waited longest without a hello");
  framed_->finish(LinkError::timeout());
  return true;
}

void HostLink::framedClosed(std::optional<LinkError> error) {
  phase_ = Phase::closed;
  outgoing_.clear();
  deadline_.cancel();
  auto closed = std::move(onClosed);
  onClosed = nullptr;
  onMessage = nullptr;
  onEnding = nullptr;
  if (closed) {
    closed(shared_from_this(), std::move(error));
  }
}

void HostLink::handshakeDeadlinePassed() {
  if (phase_ != Phase::established && phase_ != Phase::closed) {
    framed_->finish(LinkError::timeout());
  }
}

}  // namespace zelvo
