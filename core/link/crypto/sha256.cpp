/*
 * Computes SHA-256 with OpenSSL, either piece by piece through a context the instance owns or in
 * one call that leaves no state behind. The context is initialised on construction and again at
 * the end of finish(), so update() can always follow either. A moved-from instance has no context
 * left and can only be assigned to or destroyed.
 */
#include "core/link/crypto/sha256.h"

#include "core/link/crypto/crypto_error.h"
#include "core/link/crypto/openssl_ptr.h"

namespace zelvo {

struct Sha256::Context {
  openssl::MdCtxPtr md{EVP_MD_CTX_new()};
};

namespace {

void start(EVP_MD_CTX* md) {
  if (EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
    throw CryptoError("SHA-256 init");
  }
}

}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (!context_->md) {
    throw CryptoError("SHA-256 context");
  }
  start(context_->md.get());
}

// Defaulted here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(std::span<const std::uint8_t> bytes) {
  // No bytes leave the hash unchanged, so an empty span's possibly null pointer stays away from
  // OpenSSL.
  if (!bytes.empty() && EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) != 1) {
    throw CryptoError("SHA-256 update");
  }
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md.get(), out.data(), &length) != 1 || length != out.size()) {
    throw CryptoError("SHA-256 final");
  }
  start(context_->md.get());
  return out;
}

Sha256Digest Sha256::digest(std::span<const std::uint8_t> bytes) {
  Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 || length != out.size()) {
    throw CryptoError("SHA-256");
  }
  return out;
}

}  // namespace zelvo
