#pragma once

#include "core/protocol/vocabulary.h"
#include "core/protocol/wire_message.h"

namespace zelvo {

// What the stream pipeline needs of the active session's link: sending and
// closing. Both may be called from any thread, return at once and keep the
// order of calls. A link's identity is the object itself: the pipeline
// compares links by address.
class SessionLink {
public:
  SessionLink() = default;
  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;
  virtual ~SessionLink() = default;

  // Seals and sends one message; dropped silently once the link has ended.
  virtual void send(WireMessage message) = 0;
  // The same for a message already turned into bytes (made away from the
  // link's thread when it is large); in order with send(). This default
  // reads the message back and sends it.
  virtual void sendEncoded(WireMessage::EncodedParts parts) {
    parts.head.insert(parts.head.end(), parts.data.begin(), parts.data.end());
    send(WireMessage::decode(std::move(parts.head)));
  }
  // Sends `close` with the reason where the session is up, then ends the link.
  virtual void close(CloseReason reason) = 0;
};

}  // namespace zelvo
