#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace zelvo {

// The errors of the secure channel: thrown by the handshake and by the
// session cipher. Equality compares the case and, for incompatibleVersion,
// the version.
class ChannelError : public std::exception {
public:
  enum class Kind {
    incompatibleVersion,
    malformed,
    hostKeyMismatch,
    badSignature,
    decryptFailed,
    counterExhausted,
  };

  static ChannelError incompatibleVersion(std::int64_t peerVersion);
  static ChannelError malformed() { return ChannelError(Kind::malformed); }
  static ChannelError hostKeyMismatch() { return ChannelError(Kind::hostKeyMismatch); }
  static ChannelError badSignature() { return ChannelError(Kind::badSignature); }
  static ChannelError decryptFailed() { return ChannelError(Kind::decryptFailed); }
  static ChannelError counterExhausted() { return ChannelError(Kind::counterExhausted); }

  Kind kind() const noexcept { return kind_; }
  // The peer's version; meaningful for incompatibleVersion only (0 otherwise).
  std::int64_t version() const noexcept { return version_; }

  // The case name; incompatibleVersion adds the version in parentheses,
  // e.g. "incompatibleVersion(2)".
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const ChannelError& a, const ChannelError& b) noexcept {
    return a.kind_ == b.kind_ && a.version_ == b.version_;
  }

private:
  explicit ChannelError(Kind kind, std::int64_t version = 0);

  Kind kind_;
  std::int64_t version_;
  std::string text_;
};

}  // namespace zelvo
