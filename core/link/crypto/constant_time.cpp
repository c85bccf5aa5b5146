/*
 * Wraps OpenSSL's CRYPTO_memcmp and answers empty input itself, so that a possibly null pointer is
 * not passed on.
 */
#include "core/link/crypto/constant_time.h"

#include <openssl/crypto.h>

namespace zelvo {

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  if (a.empty()) {
    return true;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zelvo
