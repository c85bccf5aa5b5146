#include "core/link/crypto/hkdf.h"

#include "core/link/crypto/crypto_error.h"
#include "core/link/crypto/openssl_ptr.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <array>

namespace zelvo {

void hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  const openssl::KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) {
    throw CryptoError("HKDF fetch");
  }
  const openssl::KdfCtxPtr context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) {
    throw CryptoError("HKDF context");
  }
  // The parameter API takes non-const pointers but only reads through them.
  char digest[] = "SHA256";
  std::array<OSSL_PARAM, 5> params{};
  std::size_t count = 0;
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(inputKey.data()),
                                                      inputKey.size());
  // An absent salt means a salt of zeros (RFC 5869), which is what an empty
  // salt means too; OpenSSL rejects a zero-length salt parameter.
  if (!salt.empty()) {
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
  }
  params[count] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) != 1) {
    throw CryptoError("HKDF-SHA256");
  }
}

Bytes hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length) {
  Bytes out(length);
  hkdfSha256(inputKey, salt, info, out);
  return out;
}

}  // namespace zelvo
