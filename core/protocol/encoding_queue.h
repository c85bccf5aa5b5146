#pragma once

#include "core/protocol/serial_queue.h"
#include "core/protocol/wire_message.h"

#include <functional>
#include <string>

namespace zelvo {

// Turns messages into their bytes on a thread of its own, one after
// another in the order given: a clipboard picture's JSON and Base64 take
// tens of milliseconds (far more in a sanitized build), which neither the
// main thread nor a link's queue may spend. The link then only seals and
// writes (HostLink::sendEncoded).
class EncodingQueue {
public:
  using Done = std::function<void(WireMessage::EncodedParts parts)>;

  explicit EncodingQueue(std::string name = "zelvo.encode");
  EncodingQueue(const EncodingQueue&) = delete;
  EncodingQueue& operator=(const EncodingQueue&) = delete;

  // Any thread. `done` is called on the encoding thread, in the order of
  // the calls; a message that cannot be encoded (a NaN or infinite number)
  // is logged and dropped without calling it.
  void encode(WireMessage message, Done done);

private:
  SerialQueue queue_;
};

}  // namespace zelvo
