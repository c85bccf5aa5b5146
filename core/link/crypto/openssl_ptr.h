#pragma once

// Owning handles for OpenSSL objects. Internal to the crypto wrapper: its
// public headers do not include OpenSSL.

#include "core/link/crypto/crypto_error.h"
#include "core/protocol/c_deleter.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdint>
#include <memory>
#include <span>

namespace zelvo::openssl {

using PkeyPtr = std::unique_ptr<EVP_PKEY, CDeleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, CDeleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, CDeleter<EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CDeleter<EVP_CIPHER_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, CDeleter<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, CDeleter<EVP_KDF_CTX_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, CDeleter<EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, CDeleter<EVP_MAC_CTX_free>>;

// A public key of the given type from its 32 raw bytes; null when OpenSSL
// does not take them.
inline PkeyPtr rawPublicKey(int type, std::span<const std::uint8_t> publicKey) {
  if (publicKey.size() != 32) {
    return nullptr;
  }
  return PkeyPtr(EVP_PKEY_new_raw_public_key(type, nullptr, publicKey.data(), publicKey.size()));
}

// Copies a key's raw public bytes; throws CryptoError(what) when it has none
// of that size.
inline void copyRawPublicKey(const EVP_PKEY* key, std::span<std::uint8_t, 32> out, const char* what) {
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != out.size()) {
    throw CryptoError(what);
  }
}

}  // namespace zelvo::openssl
