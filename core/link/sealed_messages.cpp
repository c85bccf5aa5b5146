/*
 * Carries each wire message over a link as one sealed record. Going out, a message is encoded into
 * head and data, both are encrypted in place as one plaintext, and the pieces go to the framed
 * connection. Coming in, a record is decrypted before it is decoded. The cipher numbers the
 * records, so they must be sent in the order they were sealed.
 */
#include "core/link/sealed_messages.h"

#include "core/protocol/diag.h"

#include <array>
#include <exception>
#include <span>
#include <string>

namespace zelvo::SealedMessages {

std::vector<Bytes> seal(SessionCipher& cipher, WireMessage message) {
  auto parts = WireMessage::encodeParts(std::move(message));
  const std::array<std::span<std::uint8_t>, 2> plaintext{parts.head, parts.data};
  const Poly1305Tag tag = cipher.sealInPlace(plaintext);
  std::vector<Bytes> pieces;
  pieces.reserve(3);
  pieces.push_back(std::move(parts.head));
  // A message without data gives two pieces, head and tag, instead of three.
  if (!parts.data.empty()) {
    pieces.push_back(std::move(parts.data));
  }
  pieces.emplace_back(tag.begin(), tag.end());
  return pieces;
}

bool sealAndSend(FramedConnection& framed, SessionCipher& cipher, WireMessage message,
                 FramedConnection::SendCompletion completion, std::string_view side) {
  std::vector<Bytes> pieces;
  try {
    pieces = seal(cipher, std::move(message));
  } catch (const std::exception& error) {
    const std::string text = std::string("cannot seal a message: ") + error.what();
    Diag::log(std::string(side) + " protocol error: " + text);
    framed.finish(LinkError::protocolError(text));
    return false;
  }
  framed.sendPieces(std::move(pieces), std::move(completion));
  return true;
}

WireMessage open(SessionCipher& cipher, Bytes record) {
  return WireMessage::decode(cipher.openInPlace(std::move(record)));
}

}  // namespace zelvo::SealedMessages
