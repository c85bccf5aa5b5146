/*
 * Runs each encoding as a task on a serial queue and hands the result to the callback from that
 * same task.
 */
#include "core/protocol/encoding_queue.h"

#include "core/protocol/diag.h"

#include <exception>

namespace zelvo {

EncodingQueue::EncodingQueue(std::string name) : queue_(std::move(name)) {}

void EncodingQueue::encode(WireMessage message, Done done) {
  queue_.post([message = std::move(message), done = std::move(done)]() mutable {
    WireMessage::EncodedParts parts;
    try {
      parts = WireMessage::encodeParts(std::move(message));
    } catch (const std::exception& error) {
      Diag::log(std::string("message not sent: cannot encode it: ") + error.what());
      return;
    }
    // Outside the try block, so an exception from the callback is not logged as an encoding
    // failure.
    done(std::move(parts));
  });
}

}  // namespace zelvo
