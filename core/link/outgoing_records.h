#pragma once

#include "core/link/framed_connection.h"
#include "core/link/session_cipher.h"
#include "core/protocol/bytes.h"
#include "core/protocol/wire_message.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace zelvo {

// The records a link has yet to seal, in the order they were given, sealed
// a bounded number of bytes at a time: between two slices the link's queue
// serves its other work (incoming pings, frame acknowledgements), so a
// picture of megabytes does not hold it. The cipher numbers the records, so
// they are sealed, and leave, strictly one after another: a record given
// later waits for the rest of the one being sealed.
//
// Used on the link's queue, like the cipher. Holds no more than what was
// given to the link and not yet sealed; sealing depends on nothing but the
// processor, so it drains without waiting for the peer (the connection's
// own bound covers what the peer has yet to read).
class OutgoingRecords {
public:
  // The most that one slice seals: a fraction of a millisecond.
  static constexpr std::size_t sliceBytes = 256 * 1024;

  // A record sealed whole: the message's bytes sealed where they lie, then
  // the tag, as pieces of one frame, and its send completion.
  struct Sealed {
    std::vector<Bytes> pieces;
    FramedConnection::SendCompletion completion;
  };

  void add(WireMessage::EncodedParts parts, FramedConnection::SendCompletion completion);
  bool empty() const { return records_.empty(); }
  // Drops what is left, the record under way included (for a link whose
  // connection has ended: nothing is sealed on it any more).
  void clear() { records_.clear(); }

  // Seals up to `budget` more bytes, continuing the record under way, and
  // returns the records that this completed, in order. Throws what the
  // cipher throws (counterExhausted before a record begins; CryptoError):
  // the link cannot go on then.
  std::vector<Sealed> sealSome(SessionCipher& cipher, std::size_t budget = sliceBytes);

private:
  struct Record {
    Bytes head;
    Bytes data;
    FramedConnection::SendCompletion completion;
    std::size_t sealed = 0;
    bool begun = false;
  };
  std::deque<Record> records_;
};

}  // namespace zelvo
