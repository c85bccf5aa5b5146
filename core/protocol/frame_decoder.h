#pragma once

#include "core/protocol/bytes.h"
#include "core/protocol/framing_error.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zelvo {

// Cuts a received byte stream into the payloads of its length-prefixed
// records. A plain value: it belongs to one connection and is used only on
// that connection's queue.
class FrameDecoder {
public:
  explicit FrameDecoder(std::int64_t maxFrameSize) : maxFrameSize_(maxFrameSize) {}

  // Takes the next received chunk and returns the payloads of every record it
  // completes, in stream order. A header announcing more than maxFrameSize()
  // throws FramingError::oversized as soon as its four bytes are in, before
  // the body arrives; the decoder is then empty, and payloads completed
  // earlier in the same call are dropped with it.
  std::vector<Bytes> append(std::span<const std::uint8_t> chunk);

  // Bytes received but not yet returned as a payload.
  std::int64_t bufferedByteCount() const { return static_cast<std::int64_t>(headerSize_ + body_.size()); }

  std::int64_t maxFrameSize() const { return maxFrameSize_; }

private:
  void reset();

  std::int64_t maxFrameSize_;
  // The record in progress: its header so far and, once the header is
  // complete and accepted, the body so far (with room for all of it).
  // Whole records inside a chunk are copied straight from the chunk, so every
  // received byte is copied once.
  std::array<std::uint8_t, 4> header_{};
  std::size_t headerSize_ = 0;
  std::size_t bodyLength_ = 0;
  Bytes body_;
};

}  // namespace zelvo
