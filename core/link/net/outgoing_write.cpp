/*
 * Builds the writes a connection queues and lists their memory for one gathered send, so that
 * payloads are moved along rather than joined into one block.
 */
#include "core/link/net/outgoing_write.h"

#include "core/protocol/frame_codec.h"

namespace zelvo {

OutgoingWrite OutgoingWrite::raw(Bytes bytes, NetworkConnection::SendCompletion completion, bool text) {
  OutgoingWrite write;
  write.pieces.push_back(std::move(bytes));
  write.completion = std::move(completion);
  write.text = text;
  return write;
}

OutgoingWrite OutgoingWrite::record(std::vector<Bytes> pieces, NetworkConnection::SendCompletion completion) {
  // Taken before the pieces are moved away; pieces of 10 and 300 bytes give a prefix for 310.
  const std::uint64_t size = totalSize(pieces);
  OutgoingWrite write;
  write.pieces = std::move(pieces);
  write.completion = std::move(completion);
  write.prefix = FrameCodec::lengthPrefix(size);
  write.hasPrefix = true;
  return write;
}

std::vector<boost::asio::const_buffer> OutgoingWrite::buffers() const {
  std::vector<boost::asio::const_buffer> gathered;
  gathered.reserve(1 + pieces.size());
  if (hasPrefix) {
    // Points into this object, so moving the write during a send would leave the buffer dangling.
    gathered.push_back(boost::asio::buffer(prefix));
  }
  for (const auto& piece : pieces) {
    gathered.push_back(boost::asio::buffer(piece));
  }
  return gathered;
}

}  // namespace zelvo
