/*
 * Sends writes strictly one after another through a transmit callback and keeps count of the bytes
 * waiting. add() appends, sendNext() hands over the front write once the queue is open, and sent()
 * removes it and goes on to the next. close() stops new writes only; fail() also drops those
 * queued. The first failure is kept and refuses every later write.
 */
#include "core/link/net/write_queue.h"

#include <boost/asio/post.hpp>

#include <cerrno>

namespace zelvo {

WriteQueue::WriteQueue(boost::asio::any_io_executor executor, std::size_t maxQueuedBytes, Transmit transmit)
    : executor_(std::move(executor)), maxQueuedBytes_(maxQueuedBytes), transmit_(std::move(transmit)) {}

std::size_t WriteQueue::sizeOf(const OutgoingWrite& write) {
  return totalSize(write.pieces) + (write.hasPrefix ? write.prefix.size() : 0);
}

void WriteQueue::refuse(NetworkConnection::SendCompletion completion, const ConnectionError& error) {
  if (completion) {
    boost::asio::post(executor_, [completion = std::move(completion), error] { completion(error); });
  }
}

WriteQueue::Added WriteQueue::add(OutgoingWrite write) {
  if (failure_) {
    refuse(std::move(write.completion), *failure_);
    return Added::refused;
  }
  if (closed_) {
    refuse(std::move(write.completion), ConnectionError::posix(ECANCELED));
    return Added::refused;
  }
  const auto size = sizeOf(write);
  // The subtraction cannot wrap, since queuedBytes_ never passes the limit, whereas adding size to
  // it could. With a limit of 100 and 90 queued, 10 bytes still fit and 11 fail the whole queue.
  if (size > maxQueuedBytes_ - queuedBytes_) {
    const auto error = ConnectionError::posix(ENOBUFS);
    refuse(std::move(write.completion), error);
    fail(error);
    return Added::overflow;
  }
  queuedBytes_ += size;
  writes_.push_back(std::move(write));
  sendNext();
  return Added::queued;
}

void WriteQueue::open() {
  open_ = true;
  sendNext();
}

void WriteQueue::close() { closed_ = true; }

void WriteQueue::fail(const ConnectionError& error) {
  if (!failure_) {
    failure_ = error;
  }
  // The write in flight stays at the front until its own completion.
  const std::size_t keep = inFlight_ ? 1 : 0;
  while (writes_.size() > keep) {
    auto write = std::move(writes_.back());
    writes_.pop_back();
    queuedBytes_ -= sizeOf(write);
    refuse(std::move(write.completion), error);
  }
}

void WriteQueue::sendNext() {
  if (!open_ || inFlight_ || writes_.empty() || failure_) {
    return;
  }
  inFlight_ = true;
  // The front write stays put (and its buffers valid) until `done`.
  transmit_(writes_.front(), [this](const boost::system::error_code& error) { sent(error); });
}

void WriteQueue::sent(const boost::system::error_code& error) {
  inFlight_ = false;
  auto done = std::move(writes_.front());
  writes_.pop_front();
  queuedBytes_ -= sizeOf(done);
  std::optional<ConnectionError> result;
  if (error) {
    result = ConnectionError::fromErrorCode(error);
    // Never write to a connection that failed a write: the rest fail too.
    fail(*result);
  }
  // Called directly, while the writes dropped by fail() get theirs by post, so this completion
  // runs first.
  if (done.completion) {
    done.completion(result);
  }
  if (isIdle()) {
    // Called through a copy, so the handler may replace onIdle while it runs.
    if (auto idle = onIdle) {
      idle();
    }
    return;
  }
  sendNext();
}

}  // namespace zelvo
