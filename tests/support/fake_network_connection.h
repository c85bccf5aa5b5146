#pragma once

#include "core/link/network_connection.h"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// A NetworkConnection driven by the test. It lives on a queue's executor like
// the real ones: the test calls its scripting methods on that queue, which
// call the installed handlers directly. cancel() is recorded and, like a real
// connection, reports the cancelled state asynchronously.
class FakeNetworkConnection final : public NetworkConnection,
                                    public std::enable_shared_from_this<FakeNetworkConnection> {
public:
  struct Sent {
    Bytes bytes;
    Opcode opcode = Opcode::none;
  };

  FakeNetworkConnection(boost::asio::any_io_executor executor, Kind kind, std::string remote = "fake:1")
      : executor_(std::move(executor)), kind_(kind), remote_(std::move(remote)) {}

  // --- scripting (on the queue) ---
  void deliverState(const State& state);
  void deliverState(StateKind kind, std::optional<ConnectionError> error = std::nullopt) {
    deliverState(State{kind, std::move(error)});
  }
  bool hasPendingRead() const { return streamRead_ != nullptr || messageRead_ != nullptr; }
  // Completes the pending stream read.
  void completeRead(Bytes bytes, bool isComplete = false, std::optional<ConnectionError> error = std::nullopt);
  // Completes the pending message read.
  void completeMessage(Opcode opcode, Bytes data = {}, std::uint16_t closeCode = 0);
  void failMessageRead(ConnectionError error);
  // Sends are held until completed, unless auto-completion is on.
  void setAutoCompleteSends(bool on) { autoCompleteSends_ = on; }
  // Completes the oldest held send; false when none is held.
  bool completeNextSend(std::optional<ConnectionError> error = std::nullopt);

  // --- observations ---
  const std::vector<Sent>& sent() const { return sent_; }
  int starts() const { return starts_; }
  int cancels() const { return cancels_; }
  std::size_t heldSends() const { return heldCompletions_.size(); }
  std::size_t lastReadMaximum() const { return lastReadMaximum_; }

  // --- NetworkConnection ---
  Kind kind() const override { return kind_; }
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void start() override { ++starts_; }
  void cancel() override;
  void receive(std::size_t minimum, std::size_t maximum, StreamHandler handler) override;
  void receiveMessage(MessageHandler handler) override;
  void send(Bytes bytes, Opcode opcode, SendCompletion completion) override;
  // Recorded as one binary send of the whole record.
  void sendRecord(Bytes payload, SendCompletion completion) override;
  std::optional<std::string> pathDescription() const override { return std::string("fake"); }
  std::string remoteDescription() const override { return remote_; }

private:
  boost::asio::any_io_executor executor_;
  Kind kind_;
  std::string remote_;
  StateHandler stateHandler_;
  StreamHandler streamRead_;
  MessageHandler messageRead_;
  std::vector<Sent> sent_;
  std::vector<SendCompletion> heldCompletions_;
  bool autoCompleteSends_ = false;
  int starts_ = 0;
  int cancels_ = 0;
  std::size_t lastReadMaximum_ = 0;
};

}  // namespace zelvo
