#include "core/link/fingerprint.h"

#include "core/link/crypto/sha256.h"
#include "core/protocol/base64.h"

namespace zelvo {

std::string Fingerprint::of(std::span<const std::uint8_t> key) { return base64URLEncode(Sha256::digest(key)); }

std::string Fingerprint::shortCode(std::span<const std::uint8_t> key) {
  // The fingerprint is base64url, so only ASCII letters, digits, "-" and "_"
  // can appear: the filter only has to drop the last two.
  std::string kept;
  for (const char c : of(key)) {
    if (c >= 'a' && c <= 'z') {
      kept.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      kept.push_back(c);
    }
  }
  const std::string first = kept.substr(0, 4);
  const std::string second = kept.size() > 4 ? kept.substr(4, 4) : std::string();
  return first + "-" + second;
}

}  // namespace zelvo
