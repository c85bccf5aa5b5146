#pragma once

#include <cstdint>
#include <exception>

namespace zelvo {

// Thrown by FrameDecoder::append when a record announces more bytes than the
// decoder's limit. The caller closes the connection ("oversized frame").
class FramingError : public std::exception {
public:
  enum class Kind { oversized };

  static FramingError oversized(std::int64_t length) { return FramingError(Kind::oversized, length); }

  Kind kind() const noexcept { return kind_; }
  // The length announced by the refused record's header.
  std::int64_t length() const noexcept { return length_; }

  const char* what() const noexcept override { return "oversized frame"; }

  friend bool operator==(const FramingError& a, const FramingError& b) noexcept {
    return a.kind_ == b.kind_ && a.length_ == b.length_;
  }

private:
  FramingError(Kind kind, std::int64_t length) : kind_(kind), length_(length) {}
  Kind kind_;
  std::int64_t length_;
};

}  // namespace zelvo
