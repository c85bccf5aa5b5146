/*
 * Wipes memory through OPENSSL_cleanse, so the header needs no OpenSSL include.
 */
#include "core/link/crypto/secret_array.h"

#include <openssl/crypto.h>

namespace zelvo {

void wipeMemory(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

}  // namespace zelvo
