#pragma once

#include "core/link/connection_error.h"
#include "core/protocol/bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvo {

// One network connection under a framed connection: a TCP byte stream or a
// WebSocket. It is made unstarted on its owner's serial queue; start(),
// cancel(), the reads and the sends are called on that queue, and every
// handler and completion is called there, asynchronously.
class NetworkConnection {
public:
  enum class Kind { stream, webSocket };

  enum class StateKind { setup, preparing, ready, waiting, failed, cancelled };

  struct State {
    StateKind kind = StateKind::setup;
    std::optional<ConnectionError> error;  // waiting and failed only
  };

  enum class Opcode { none, text, binary, close, ping, pong };

  struct Message {
    Opcode opcode = Opcode::none;
    Bytes data;
    std::uint16_t closeCode = 0;  // close only
  };

  using StateHandler = std::function<void(const State&)>;
  // Stream read: the bytes (maybe none; valid during the call only), whether
  // the peer ended the stream, and the read error.
  using StreamHandler =
      std::function<void(std::span<const std::uint8_t> bytes, bool isComplete, std::optional<ConnectionError> error)>;
  // Message read: one whole message, or an error.
  using MessageHandler = std::function<void(std::optional<Message> message, std::optional<ConnectionError> error)>;
  // Called once the network has processed the bytes (or failed to).
  using SendCompletion = std::function<void(std::optional<ConnectionError> error)>;

  NetworkConnection() = default;
  NetworkConnection(const NetworkConnection&) = delete;
  NetworkConnection& operator=(const NetworkConnection&) = delete;
  virtual ~NetworkConnection() = default;

  virtual Kind kind() const = 0;

  // Installed before start(); receives every later state change.
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void start() = 0;
  // Ends the connection; the state handler then sees cancelled. Bytes that
  // were already handed over still reach the peer if it takes them within
  // the connection's close linger; then the connection is closed whatever
  // is still pending, and those sends complete with an error.
  virtual void cancel() = 0;

  // Streams: between `minimum` and `maximum` bytes.
  virtual void receive(std::size_t minimum, std::size_t maximum, StreamHandler handler) = 0;
  // WebSockets: one whole message.
  virtual void receiveMessage(MessageHandler handler) = 0;
  // Streams ignore the opcode; WebSockets send one message of that kind.
  virtual void send(Bytes bytes, Opcode opcode, SendCompletion completion) = 0;
  // One length-prefixed record: the 4-byte big-endian length, then the
  // payload, as one stream write or one binary message, without copying the
  // payload behind a header. The payload is shorter than 4 GiB.
  virtual void sendRecord(Bytes payload, SendCompletion completion) = 0;
  // One record whose payload is `pieces` in order (shorter than 4 GiB in
  // all), written like sendRecord() without joining the pieces first. This
  // default joins them and calls sendRecord().
  virtual void sendRecordPieces(std::vector<Bytes> pieces, SendCompletion completion);

  // The path status for log lines, or nullopt when there is no path yet.
  virtual std::optional<std::string> pathDescription() const = 0;
  // The peer's address and port, as text.
  virtual std::string remoteDescription() const = 0;
};

// The text of a state for log lines: "ready", "waiting(<error>)", ...
std::string describe(const NetworkConnection::State& state);

}  // namespace zelvo
