#pragma once

#include "core/link/link_error.h"
#include "core/link/network_connection.h"
#include "core/protocol/bytes.h"
#include "core/protocol/frame_decoder.h"
#include "core/protocol/serial_queue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvo {

// Turns one network connection into a carrier of whole length-prefixed
// frames. Runs on its owner's serial queue: start(), send() and finish() are
// called there and every callback is called there. It reports the end of the
// connection exactly once, through onClosed (no error = an orderly end), and
// after that delivers, sends and calls nothing more.
class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
public:
  // The most that one read of a TCP stream asks for.
  static constexpr std::size_t maxReadLength = 524'288;

  using SendCompletion = NetworkConnection::SendCompletion;

  // `connection` is unstarted and made on `queue`'s executor. The frame limit
  // is the owner's choice (there is no default). `closeLinger` bounds how
  // long a last record may wait to leave (see finishWhenSent).
  static std::shared_ptr<FramedConnection> create(
      std::shared_ptr<NetworkConnection> connection, std::shared_ptr<SerialQueue> queue, bool waitForRelayReady,
      std::int64_t maxFrameSize, std::chrono::steady_clock::duration closeLinger = std::chrono::seconds(2));

  FramedConnection(const FramedConnection&) = delete;
  FramedConnection& operator=(const FramedConnection&) = delete;
  // A connection released unfinished is cancelled without a report.
  ~FramedConnection();

  // Installed by the owner before start(); finish() clears all three.
  std::function<void()> onReady;
  std::function<void(Bytes frame)> onFrame;
  std::function<void(std::optional<LinkError> error)> onClosed;

  // Installs the state handler and starts the connection. Called once.
  void start();
  // Frames and sends one payload; the completion gets the network's send
  // error or none. After finish nothing is sent and the completion is never
  // called.
  void send(Bytes payload, SendCompletion completion);
  // The same for a payload held in pieces (in order), which are written
  // without being joined.
  void sendPieces(std::vector<Bytes> pieces, SendCompletion completion);
  // Ends the connection, once.
  void finish(std::optional<LinkError> error);
  // A send completion that, when called, finishes this connection with
  // `error` from the queue, if the connection still exists: for a last record
  // that must leave before the end. From this call on, the peer ending the
  // connection (its answer to that record) is reported as `error` too, and
  // the end comes after the close linger at the latest, whether the record
  // has left or not (a peer that stops reading cannot hold it back).
  SendCompletion finishWhenSent(std::optional<LinkError> error);

  bool isFinished() const { return finished_; }
  bool waitsForRelayReady() const { return waitForRelayReady_; }
  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }
  std::string remoteDescription() const { return connection_->remoteDescription(); }

private:
  FramedConnection(std::shared_ptr<NetworkConnection> connection, std::shared_ptr<SerialQueue> queue,
                   bool waitForRelayReady, std::int64_t maxFrameSize, std::chrono::steady_clock::duration closeLinger);

  void handleState(const NetworkConnection::State& state);
  void receiveStream();
  void receiveMessage();
  void handleMessage(NetworkConnection::Message message);
  void handleRelayText(std::span<const std::uint8_t> text);
  // Feeds received bytes to the decoder and delivers the frames; false once
  // the connection has finished.
  bool deliver(std::span<const std::uint8_t> bytes);
  std::string secondsSinceStart() const;
  // False, with the completion told EMSGSIZE, for a payload that cannot be
  // framed.
  bool checkFrameable(std::size_t size, SendCompletion& completion);
  // The peer ended the connection: reported as the end already under way, if
  // there is one, otherwise as `error`.
  void peerEnded(std::optional<LinkError> error);

  // The queue first: the connection's sockets and timers belong to its
  // io_context, so when this holds the queue's last reference the connection
  // must go before it.
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<NetworkConnection> connection_;
  bool isWebSocket_;
  bool waitForRelayReady_;
  FrameDecoder decoder_;
  bool finished_ = false;
  // Set by finishWhenSent: the end this side has already chosen.
  std::optional<std::optional<LinkError>> endingWith_;
  std::chrono::steady_clock::duration closeLinger_;
  // Ends the connection when a last record has not left in time.
  SerialQueue::DelayedWork lingerDeadline_;
  bool started_ = false;
  std::chrono::steady_clock::time_point startedAt_;
};

}  // namespace zelvo
