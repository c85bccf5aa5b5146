#include "core/link/crypto/random.h"

#include "core/link/crypto/crypto_error.h"

#include <openssl/rand.h>

#include <climits>

namespace zelvo {

void fillRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      throw CryptoError("random bytes");
    }
    done += chunk;
  }
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  fillRandom(out);
  return out;
}

}  // namespace zelvo
