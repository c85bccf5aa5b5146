/*
 * Carries framed records over a network connection that is either a byte stream or a relay
 * WebSocket. Once the connection is ready, a receive loop asks for the next input only after
 * handling the last, and received bytes pass through one decoder that hands whole frames to the
 * owner. On a relay, readiness can be held back until a text message announces the other side.
 * Every ending goes through finish(), which acts once, drops the callbacks and reports the reason.
 * Pending callbacks hold weak references, so they do not keep the object alive.
 */
#include "core/link/framed_connection.h"

#include "core/protocol/diag.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/framing_error.h"
#include "core/protocol/json_document.h"
#include "core/protocol/serial_queue.h"

#include <boost/json/value.hpp>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace zelvo {

namespace {

using StateKind = NetworkConnection::StateKind;
using Opcode = NetworkConnection::Opcode;

// The WebSocket status code for a normal closure (RFC 6455).
constexpr std::uint16_t normalClosure = 1000;

}  // namespace

// The object must be owned by a shared_ptr, since its callbacks rely on weak_from_this().
std::shared_ptr<FramedConnection> FramedConnection::create(std::shared_ptr<NetworkConnection> connection,
                                                           std::shared_ptr<SerialQueue> queue, bool waitForRelayReady,
                                                           std::int64_t maxFrameSize,
                                                           std::chrono::steady_clock::duration closeLinger) {
  return std::shared_ptr<FramedConnection>(
      new FramedConnection(std::move(connection), std::move(queue), waitForRelayReady, maxFrameSize, closeLinger));
}

// The kind is read from the member because the parameter has already been moved from, so
// connection_ must be declared before isWebSocket_.
FramedConnection::FramedConnection(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<SerialQueue> queue,
                                   bool waitForRelayReady, std::int64_t maxFrameSize,
                                   std::chrono::steady_clock::duration closeLinger)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      isWebSocket_(connection_->kind() == NetworkConnection::Kind::webSocket),
      waitForRelayReady_(waitForRelayReady),
      decoder_(maxFrameSize),
      closeLinger_(closeLinger),
      startedAt_(std::chrono::steady_clock::now()) {}

// Dropping the last reference to a running connection cancels it without calling onClosed.
FramedConnection::~FramedConnection() {
  lingerDeadline_.cancel();
  if (!finished_ && started_) {
    connection_->cancel();
  }
}

std::string FramedConnection::secondsSinceStart() const {
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - startedAt_;
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", elapsed.count());
  return text;
}

void FramedConnection::start() {
  if (started_) {
    return;
  }
  started_ = true;
  // Set before start() so that no early state is missed. A strong capture would form a cycle, as
  // this object owns the connection that holds the handler.
  connection_->setStateHandler([weak = weak_from_this()](const NetworkConnection::State& state) {
    if (auto self = weak.lock()) {
      self->handleState(state);
    }
  });
  connection_->start();
}

void FramedConnection::handleState(const NetworkConnection::State& state) {
  if (isWebSocket_) {
    auto path = connection_->pathDescription();
    Diag::log("relay socket " + describe(state) + " at " + secondsSinceStart() +
              " path=" + (path ? *path : std::string("-")));
  }
  switch (state.kind) {
    case StateKind::waiting:
      // Waiting counts as an ending: the connection is given up, not left to retry.
      peerEnded(state.error ? LinkError::fromWaitingError(*state.error) : LinkError::hostUnreachable("waiting"));
      break;
    case StateKind::failed:
      peerEnded(LinkError::hostUnreachable(state.error ? state.error->text : std::string("failed")));
      break;
    case StateKind::ready:
      if (finished_) {
        break;
      }
      if (!waitForRelayReady_) {
        // Called through a copy, because the handler may end the connection and finish() clears
        // onReady while it runs.
        if (auto ready = onReady) {
          ready();
        }
      }
      // Checked again since onReady may have finished the connection; reading starts only after it
      // returns.
      if (finished_) {
        break;
      }
      if (isWebSocket_) {
        receiveMessage();
      } else {
        receiveStream();
      }
      break;
    case StateKind::cancelled:
      finish(std::nullopt);
      break;
    case StateKind::setup:
    case StateKind::preparing:
      break;
  }
}

bool FramedConnection::deliver(std::span<const std::uint8_t> bytes) {
  std::vector<Bytes> frames;
  try {
    frames = decoder_.append(bytes);
  } catch (const FramingError&) {
    // The exception leaves `frames` empty, so no frame from this chunk reaches onFrame.
    finish(LinkError::protocolError("oversized frame"));
    return false;
  }
  for (auto& frame : frames) {
    // A handler may finish the connection midway: if the first of three frames does, the other two
    // are dropped.
    if (finished_) {
      return false;
    }
    if (auto handler = onFrame) {
      handler(std::move(frame));
    }
  }
  return !finished_;
}

void FramedConnection::receiveStream() {
  connection_->receive(1, maxReadLength,
                       [weak = weak_from_this()](std::span<const std::uint8_t> bytes, bool isComplete,
                                                 std::optional<ConnectionError> error) {
                         auto self = weak.lock();
                         if (!self || self->finished_) {
                           return;
                         }
                         // Bytes are delivered before the end is looked at, because the last chunk
                         // can arrive together with isComplete or an error.
                         if (!bytes.empty() && !self->deliver(bytes)) {
                           return;
                         }
                         if (!error && !isComplete) {
                           self->receiveStream();
                         } else {
                           self->peerEnded(LinkError::closed());
                         }
                       });
}

void FramedConnection::receiveMessage() {
  connection_->receiveMessage([weak = weak_from_this()](std::optional<NetworkConnection::Message> message,
                                                        std::optional<ConnectionError> error) {
    auto self = weak.lock();
    if (!self || self->finished_) {
      return;
    }
    if (message) {
      if (message->opcode == Opcode::close) {
        // Code 1000 is reported as closed; any other code, such as 1001, as an unreachable host.
        self->peerEnded(message->closeCode == normalClosure ? LinkError::closed()
                                                            : LinkError::hostUnreachable("relay closed"));
        return;
      }
      self->handleMessage(std::move(*message));
      if (self->finished_) {
        return;
      }
    }
    if (!error) {
      self->receiveMessage();
    } else {
      self->peerEnded(LinkError::closed());
    }
  });
}

void FramedConnection::handleMessage(NetworkConnection::Message message) {
  switch (message.opcode) {
    case Opcode::text:
      // Text matters only while waiting for the relay; once ready, further text messages are
      // ignored.
      if (waitForRelayReady_ && !message.data.empty()) {
        handleRelayText(message.data);
      }
      break;
    case Opcode::binary:
      // Message boundaries carry no meaning: the frames run across them.
      deliver(message.data);
      break;
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
    case Opcode::none:
      break;
  }
}

// Accepts a JSON object whose "t" is the string "ready", such as {"t":"ready"}. Other JSON leaves
// the wait in place.
void FramedConnection::handleRelayText(std::span<const std::uint8_t> text) {
  bool isReady = false;
  try {
    auto document = JsonDocument::parse(stringFrom(text));
    const auto& value = document.root().value();
    if (const auto* object = value.if_object()) {
      if (const auto* kind = object->if_contains("t")) {
        isReady = kind->is_string() && kind->get_string() == "ready";
      }
    }
  } catch (const std::exception&) {
    return;  // not JSON: ignored
  }
  if (!isReady) {
    return;
  }
  Diag::log("relay: the computer joined at " + secondsSinceStart());
  // Cleared before the callback, so a second ready message cannot call onReady again.
  waitForRelayReady_ = false;
  if (auto ready = onReady) {
    ready();
  }
}

// Limits a record to 4,294,967,295 bytes, the largest 32-bit size. The completion is taken by
// reference and moved from only on refusal, so the caller can still pass it on when this returns
// true.
bool FramedConnection::checkFrameable(std::size_t size, SendCompletion& completion) {
  if (size <= 0xFFFF'FFFFull) {
    return true;
  }
  if (completion) {
    // Posted, not called directly, so the caller's completion does not run inside its own send
    // call.
    queue_->post([completion = std::move(completion)] { completion(ConnectionError::posix(EMSGSIZE)); });
  }
  return false;
}

void FramedConnection::send(Bytes payload, SendCompletion completion) {
  if (finished_ || !checkFrameable(payload.size(), completion)) {
    return;
  }
  connection_->sendRecord(std::move(payload), std::move(completion));
}

void FramedConnection::sendPieces(std::vector<Bytes> pieces, SendCompletion completion) {
  // The pieces form one record, so the limit applies to their sum: pieces of 3 and 5 bytes count
  // as 8.
  const std::size_t size = totalSize(pieces);
  if (finished_ || !checkFrameable(size, completion)) {
    return;
  }
  connection_->sendRecordPieces(std::move(pieces), std::move(completion));
}

void FramedConnection::finish(std::optional<LinkError> error) {
  if (finished_) {
    return;
  }
  // Set before cancel() and onClosed, so a call back into finish() from either returns at the
  // check above.
  finished_ = true;
  lingerDeadline_.cancel();
  if (isWebSocket_) {
    Diag::log("relay socket finished at " + secondsSinceStart() + ": " + (error ? error->text() : std::string("none")));
  }
  connection_->cancel();
  // Moved to a local so that all callbacks, and whatever they captured, are released from the
  // object before the owner is told. No member is used after the call.
  auto closed = std::move(onClosed);
  onReady = nullptr;
  onFrame = nullptr;
  onClosed = nullptr;
  if (closed) {
    closed(std::move(error));
  }
}

// Once finishWhenSent() has set a reason, it wins over what the peer's ending suggests: after
// finishWhenSent(protocolError), a peer that closes first still yields that protocol error.
void FramedConnection::peerEnded(std::optional<LinkError> error) {
  finish(endingWith_ ? *endingWith_ : std::move(error));
}

// Returns a completion to pass along with the last record; the connection ends when that record is
// sent or fails, as the send result is ignored. Only the first call sets the reason and the
// deadline, so later calls cannot extend the wait.
FramedConnection::SendCompletion FramedConnection::finishWhenSent(std::optional<LinkError> error) {
  if (!endingWith_) {
    endingWith_ = error;
    lingerDeadline_ = queue_->postAfter(closeLinger_, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->finished_) {
        return;
      }
      Diag::log("last record to " + self->connection_->remoteDescription() +
                " still unsent after the close linger; ending the connection anyway");
      self->finish(*self->endingWith_);
    });
  }
  return [weak = weak_from_this(), error = std::move(error)](std::optional<ConnectionError>) {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // Posted so that finish() runs on the queue after the send completion has returned; the weak
    // reference is locked again there because the object may be gone by then.
    self->queue_->post([weak, error] {
      if (auto framed = weak.lock()) {
        framed->finish(error);
      }
    });
  };
}

}  // namespace zelvo
