#pragma once

#include "core/link/connection_error.h"
#include "core/link/net/outgoing_write.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace zelvo {

// The writes waiting on one connection (TCP or WebSocket): sent one at a
// time in order, the bytes they hold bounded, every completion called once
// and asynchronously to the call that queued it. Lives on the connection's
// executor and is owned by the connection, which says how one write goes
// out (its transmit function keeps the connection, and so this queue, alive
// until the write's `done` has been called).
class WriteQueue {
public:
  using Done = std::function<void(const boost::system::error_code& error)>;
  using Transmit = std::function<void(const OutgoingWrite& write, Done done)>;

  enum class Added {
    queued,
    // Refused: the queue is closed or has failed; the completion gets the
    // error.
    refused,
    // The write would have passed the bound: it is refused with ENOBUFS,
    // and so is everything after it. Told once; the connection must end.
    overflow,
  };

  WriteQueue(boost::asio::any_io_executor executor, std::size_t maxQueuedBytes, Transmit transmit);
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Called after a write's completion when nothing is left to send.
  std::function<void()> onIdle;

  Added add(OutgoingWrite write);
  // The connection can carry writes from now on: sending begins.
  void open();
  // No more writes are taken; those queued still go out.
  void close();
  // Everything queued but not yet handed to the network fails with
  // `error` (asynchronously); nothing more is taken. A write in flight
  // completes with its own result.
  void fail(const ConnectionError& error);

  bool isIdle() const { return !inFlight_ && writes_.empty(); }
  std::size_t maxQueuedBytes() const { return maxQueuedBytes_; }

private:
  void sendNext();
  void sent(const boost::system::error_code& error);
  void refuse(NetworkConnection::SendCompletion completion, const ConnectionError& error);
  static std::size_t sizeOf(const OutgoingWrite& write);

  boost::asio::any_io_executor executor_;
  std::size_t maxQueuedBytes_;
  Transmit transmit_;
  std::deque<OutgoingWrite> writes_;
  std::size_t queuedBytes_ = 0;
  bool open_ = false;
  bool inFlight_ = false;
  bool closed_ = false;
  // Why later writes are refused, once the queue has failed.
  std::optional<ConnectionError> failure_;
};

}  // namespace zelvo
