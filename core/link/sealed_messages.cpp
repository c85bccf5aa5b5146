#include "core/link/sealed_messages.h"

#include <array>
#include <span>

namespace zelvo::SealedMessages {

std::vector<Bytes> seal(SessionCipher& cipher, WireMessage message) {
  auto parts = WireMessage::encodeParts(std::move(message));
  const std::array<std::span<std::uint8_t>, 2> plaintext{parts.head, parts.data};
  const Poly1305Tag tag = cipher.sealInPlace(plaintext);
  std::vector<Bytes> pieces;
  pieces.reserve(3);
  pieces.push_back(std::move(parts.head));
  if (!parts.data.empty()) {
    pieces.push_back(std::move(parts.data));
  }
  pieces.emplace_back(tag.begin(), tag.end());
  return pieces;
}

WireMessage open(SessionCipher& cipher, Bytes record) {
  return WireMessage::decode(cipher.openInPlace(std::move(record)));
}

}  // namespace zelvo::SealedMessages
