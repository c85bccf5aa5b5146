#include "core/link/crypto/hmac.h"

#include "core/link/crypto/crypto_error.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace zelvo {

HmacSha256Tag hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  HmacSha256Tag out{};
  unsigned int length = 0;
  // A null key pointer means "no key" to OpenSSL; an empty key must still
  // be the empty key.
  static constexpr std::uint8_t kNoByte = 0;
  const std::uint8_t* keyData = key.empty() ? &kNoByte : key.data();
  static_assert(sizeof(int) >= 4);
  if (key.size() > static_cast<std::size_t>(INT_MAX) ||
      HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), message.data(), message.size(), out.data(), &length) ==
          nullptr ||
      length != out.size()) {
    throw CryptoError("HMAC-SHA256");
  }
  return out;
}

}  // namespace zelvo
