/*
 * Each read starts at the shared offset and moves it past what it took; reading a byte beyond the
 * end throws.
 */
#include "core/protocol/byte_reader.h"

namespace zelvo {

std::uint8_t ByteReader::readUInt8() {
  if (offset_ >= static_cast<std::int64_t>(data_.size())) {
    throw ReadError::truncated();
  }
  return data_[static_cast<std::size_t>(offset_++)];
}

std::uint64_t ByteReader::readUInt64() {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    // Short input throws partway, with the offset already past the bytes taken.
    value = (value << 8) | readUInt8();
  }
  return value;
}

Bytes ByteReader::readRemaining() {
  Bytes rest(data_.begin() + static_cast<std::ptrdiff_t>(offset_), data_.end());
  offset_ = static_cast<std::int64_t>(data_.size());
  return rest;
}

}  // namespace zelvo
