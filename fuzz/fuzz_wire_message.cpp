// Decodes peer bytes as one opened record. Anything but DecodeError escaping
// is a crash; a message that decodes must encode again and read back equal.
#include "core/protocol/wire_message.h"
#include "fuzz/support/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

using zelvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::optional<zelvo::WireMessage> message;
  try {
    message.emplace(zelvo::WireMessage::decode(input));
  } catch (const zelvo::WireMessage::DecodeError& error) {
    using Reason = zelvo::WireMessage::DecodeError::Reason;
    const bool knownKind = size > 0 && data[0] >= 1 && data[0] <= 4;
    switch (error.reason()) {
      case Reason::empty:
        check(size == 0);
        break;
      case Reason::unknownKind:
        check(size > 0 && !knownKind && error.kindByte() == data[0]);
        break;
      case Reason::malformed:
        check(knownKind);
        break;
    }
    return 0;
  }
  check(size > 0 && data[0] == static_cast<std::uint8_t>(message->kind()));

  // Decoded numbers are finite, so encoding cannot fail here.
  const zelvo::Bytes bytes = message->encoded();
  check(zelvo::WireMessage::decode(bytes) == *message);
  if (message->kind() != zelvo::WireMessage::Kind::control) {
    // Binary layouts are written back byte for byte, but for the keyframe
    // byte, which is normalised to 0 or 1.
    check(bytes.size() == size);
    for (std::size_t i = 0; i < size; ++i) {
      const bool keyframeByte = message->kind() == zelvo::WireMessage::Kind::video && i == 17;
      check(keyframeByte ? bytes[i] == (data[i] & 1) : bytes[i] == data[i]);
    }
  }
  return 0;
}
