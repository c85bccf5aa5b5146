/*
 * Cuts a byte stream into payloads, whatever the chunk boundaries. Each append first completes the
 * record kept in header_, headerSize_, bodyLength_ and body_, then copies whole records straight
 * from the chunk, and finally stores the unfinished tail for the next call. A headerSize_ of 0
 * means no record is pending; bodyLength_ counts only once all 4 header bytes are there.
 */
#include "core/protocol/frame_decoder.h"

#include <algorithm>

namespace zelvo {

namespace {

std::uint32_t readLength(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void FrameDecoder::reset() {
  headerSize_ = 0;
  bodyLength_ = 0;
  // Gives body_ a known empty state after its contents were moved into the payload list.
  body_ = Bytes{};
}

std::vector<Bytes> FrameDecoder::append(std::span<const std::uint8_t> chunk) {
  std::vector<Bytes> payloads;
  auto input = chunk;

  // First finish the record left over from earlier chunks.
  if (headerSize_ > 0) {
    if (headerSize_ < header_.size()) {
      const std::size_t take = std::min(header_.size() - headerSize_, input.size());
      std::copy_n(input.begin(), take, header_.begin() + static_cast<std::ptrdiff_t>(headerSize_));
      headerSize_ += take;
      input = input.subspan(take);
      if (headerSize_ < header_.size()) {
        return payloads;
      }
      const std::uint32_t length = readLength(header_.data());
      // Widened to 64 bits so that a length above 2^31 cannot turn negative and pass the limit.
      if (std::int64_t{length} > maxFrameSize_) {
        reset();
        throw FramingError::oversized(length);
      }
      bodyLength_ = length;
      body_.reserve(bodyLength_);
    }
    const std::size_t take = std::min(bodyLength_ - body_.size(), input.size());
    body_.insert(body_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
    input = input.subspan(take);
    // A zero-length record passes here at once and yields an empty payload.
    if (body_.size() < bodyLength_) {
      return payloads;
    }
    payloads.push_back(std::move(body_));
    reset();
  }

  // Then every whole record of the chunk, straight from the chunk. Counting
  // them first keeps a chunk of many small records from regrowing the list.
  std::size_t whole = 0;
  for (auto rest = input; rest.size() >= header_.size();) {
    const std::uint32_t length = readLength(rest.data());
    // Only stops the count; the loop below meets the same record and throws if it is oversized.
    if (std::int64_t{length} > maxFrameSize_ || rest.size() - header_.size() < length) {
      break;
    }
    ++whole;
    rest = rest.subspan(header_.size() + length);
  }
  payloads.reserve(payloads.size() + whole);
  while (input.size() >= header_.size()) {
    const std::uint32_t length = readLength(input.data());
    if (std::int64_t{length} > maxFrameSize_) {
      reset();
      throw FramingError::oversized(length);
    }
    if (input.size() - header_.size() < length) {
      break;
    }
    const auto body = input.subspan(header_.size(), length);
    payloads.emplace_back(body.begin(), body.end());
    input = input.subspan(header_.size() + length);
  }

  // Keep what is left of the last record.
  if (!input.empty()) {
    headerSize_ = std::min(header_.size(), input.size());
    std::copy_n(input.begin(), headerSize_, header_.begin());
    input = input.subspan(headerSize_);
    if (headerSize_ == header_.size()) {
      // Needs no limit check, since the loop above has already tested this header. For 00 00 00 05
      // plus 2 body bytes, 3 remain to be read.
      bodyLength_ = readLength(header_.data());
      body_.reserve(bodyLength_);
      body_.assign(input.begin(), input.end());
    }
  }
  return payloads;
}

}  // namespace zelvo
