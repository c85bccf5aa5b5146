#pragma once

#include "core/protocol/bytes.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

namespace zelvo {

// Reads fixed-size big-endian fields from the front of a byte string, one
// after the other. A plain value, used for one decode.
class ByteReader {
public:
  // Thrown when a read runs past the end; the reader is not used further.
  class ReadError : public std::exception {
  public:
    enum class Kind { truncated };
    static ReadError truncated() { return ReadError(Kind::truncated); }
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "truncated"; }
    friend bool operator==(const ReadError& a, const ReadError& b) noexcept { return a.kind_ == b.kind_; }

  private:
    explicit ReadError(Kind kind) : kind_(kind) {}
    Kind kind_;
  };

  explicit ByteReader(Bytes data) : data_(std::move(data)) {}

  const Bytes& data() const { return data_; }
  // Index of the next unread byte.
  std::int64_t offset() const { return offset_; }

  std::uint8_t readUInt8();
  // The next eight bytes, most significant first.
  std::uint64_t readUInt64();
  // A copy of every unread byte (possibly none); the reader is then at the end.
  Bytes readRemaining();

private:
  Bytes data_;
  std::int64_t offset_ = 0;
};

}  // namespace zelvo

template <>
struct std::hash<zelvo::ByteReader::ReadError> {
  std::size_t operator()(const zelvo::ByteReader::ReadError& error) const noexcept {
    return std::hash<int>{}(static_cast<int>(error.kind()));
  }
};
