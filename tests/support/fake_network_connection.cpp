#include "tests/support/fake_network_connection.h"

#include "core/protocol/frame_codec.h"

#include <boost/asio/post.hpp>

namespace zelvo {

void FakeNetworkConnection::deliverState(const State& state) {
  if (auto handler = stateHandler_) {
    handler(state);
  }
}

void FakeNetworkConnection::completeRead(Bytes bytes, bool isComplete, std::optional<ConnectionError> error) {
  auto handler = std::move(streamRead_);
  streamRead_ = nullptr;
  if (handler) {
    handler(bytes, isComplete, std::move(error));
  }
}

void FakeNetworkConnection::completeMessage(Opcode opcode, Bytes data, std::uint16_t closeCode) {
  auto handler = std::move(messageRead_);
  messageRead_ = nullptr;
  if (handler) {
    Message message;
    message.opcode = opcode;
    message.data = std::move(data);
    message.closeCode = closeCode;
    handler(std::move(message), std::nullopt);
  }
}

void FakeNetworkConnection::failMessageRead(ConnectionError error) {
  auto handler = std::move(messageRead_);
  messageRead_ = nullptr;
  if (handler) {
    handler(std::nullopt, std::move(error));
  }
}

bool FakeNetworkConnection::completeNextSend(std::optional<ConnectionError> error) {
  if (heldCompletions_.empty()) {
    return false;
  }
  auto completion = std::move(heldCompletions_.front());
  heldCompletions_.erase(heldCompletions_.begin());
  if (completion) {
    completion(std::move(error));
  }
  return true;
}

void FakeNetworkConnection::cancel() {
  ++cancels_;
  boost::asio::post(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->deliverState(StateKind::cancelled);
    }
  });
}

void FakeNetworkConnection::receive(std::size_t, std::size_t maximum, StreamHandler handler) {
  lastReadMaximum_ = maximum;
  streamRead_ = std::move(handler);
}

void FakeNetworkConnection::receiveMessage(MessageHandler handler) { messageRead_ = std::move(handler); }

void FakeNetworkConnection::sendRecord(Bytes payload, SendCompletion completion) {
  send(FrameCodec::encode(payload), Opcode::binary, std::move(completion));
}

void FakeNetworkConnection::send(Bytes bytes, Opcode opcode, SendCompletion completion) {
  sent_.push_back(Sent{std::move(bytes), opcode});
  if (autoCompleteSends_) {
    boost::asio::post(executor_, [completion = std::move(completion)] {
      if (completion) {
        completion(std::nullopt);
      }
    });
  } else {
    heldCompletions_.push_back(std::move(completion));
  }
}

}  // namespace zelvo
