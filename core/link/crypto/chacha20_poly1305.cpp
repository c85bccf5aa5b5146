/*
 * Seals and opens data with OpenSSL's ChaCha20-Poly1305, keeping one keyed context for each
 * direction. The constructor sets the key once; each operation then sets its nonce, feeds any
 * associated data, runs the text through update() and finishes with the tag. seal(), sealInPlace()
 * and the stepwise calls share the encrypt context, so a new seal discards one left unfinished. A
 * nonce must not be used twice for sealing under the same key, and nothing here checks that.
 */
#include "core/link/crypto/chacha20_poly1305.h"

#include "core/link/crypto/crypto_error.h"
#include "core/link/crypto/openssl_ptr.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <climits>

namespace zelvo {

// Either allocation may give null; keyContext() checks for it, so a failure surfaces in the
// constructor.
struct ChaCha20Poly1305::Contexts {
  openssl::CipherCtxPtr encrypt{EVP_CIPHER_CTX_new()};
  openssl::CipherCtxPtr decrypt{EVP_CIPHER_CTX_new()};
};

namespace {

// Half of INT_MAX, so that a chunk's length fits the int parameters of OpenSSL.
constexpr std::size_t kMaxChunk = INT_MAX / 2;

// Sets cipher and key with a null nonce. Later calls pass null for cipher and key instead, which
// keeps these and changes only the nonce.
void keyContext(EVP_CIPHER_CTX* context, std::span<const std::uint8_t, 32> key, int encrypt) {
  if (!context || EVP_CipherInit_ex2(context, EVP_chacha20_poly1305(), key.data(), nullptr, encrypt, nullptr) != 1) {
    throw CryptoError("ChaCha20-Poly1305 key");
  }
}

// Runs the stream part in chunks that fit the library's int lengths.
bool update(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t chunk = std::min(in.size() - done, kMaxChunk);
    int written = 0;
    // A stream cipher writes as many bytes as it reads, so one offset serves both buffers, and
    // input and output may be the same memory.
    if (EVP_CipherUpdate(context, out.data() + done, &written, in.data() + done, static_cast<int>(chunk)) != 1 ||
        static_cast<std::size_t>(written) != chunk) {
      return false;
    }
    done += chunk;
  }
  return true;
}

// A null output pointer makes OpenSSL take the input as associated data, which has to come before
// the text. It is not split: data longer than kMaxChunk fails.
bool addAssociatedData(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> data) {
  int written = 0;
  return data.empty() || (data.size() <= kMaxChunk && EVP_CipherUpdate(context, nullptr, &written, data.data(),
                                                                       static_cast<int>(data.size())) == 1);
}

// Ends a seal and reads its tag; the stream part has written everything.
bool readTag(EVP_CIPHER_CTX* context, std::span<std::uint8_t, 16> tag) {
  // The final call has no bytes left to write for this cipher but still gets a valid buffer. The
  // tag can be read only after it.
  std::uint8_t unused[16];
  int finalLength = 0;
  return EVP_CipherFinal_ex(context, unused, &finalLength) == 1 && finalLength == 0 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
}

}  // namespace

ChaCha20Poly1305::ChaCha20Poly1305(std::span<const std::uint8_t, 32> key) : contexts_(std::make_unique<Contexts>()) {
  keyContext(contexts_->encrypt.get(), key, 1);
  keyContext(contexts_->decrypt.get(), key, 0);
}

// Defaulted here, where Contexts is complete, as unique_ptr needs for deleting it. A moved-from
// object has no contexts and may only be assigned to or destroyed.
ChaCha20Poly1305::ChaCha20Poly1305(ChaCha20Poly1305&&) noexcept = default;
ChaCha20Poly1305& ChaCha20Poly1305::operator=(ChaCha20Poly1305&&) noexcept = default;
ChaCha20Poly1305::~ChaCha20Poly1305() = default;

void ChaCha20Poly1305::seal(const ChaChaNonce& nonce, std::span<const std::uint8_t> plaintext,
                            std::span<std::uint8_t> ciphertext, std::span<std::uint8_t, 16> tag,
                            std::span<const std::uint8_t> associatedData) {
  EVP_CIPHER_CTX* context = contexts_->encrypt.get();
  if (ciphertext.size() != plaintext.size() ||
      EVP_CipherInit_ex2(context, nullptr, nullptr, nonce.data(), 1, nullptr) != 1 ||
      !addAssociatedData(context, associatedData) || !update(context, plaintext, ciphertext) ||
      !readTag(context, tag)) {
    throw CryptoError("ChaCha20-Poly1305 seal");
  }
}

Poly1305Tag ChaCha20Poly1305::sealInPlace(const ChaChaNonce& nonce, std::span<const std::span<std::uint8_t>> pieces) {
  beginSeal(nonce);
  // The split does not affect the result: pieces of 5 and 7 bytes give the same ciphertext and tag
  // as one of 12.
  for (const auto piece : pieces) {
    sealStep(piece);
  }
  return finishSeal();
}

void ChaCha20Poly1305::beginSeal(const ChaChaNonce& nonce) {
  if (EVP_CipherInit_ex2(contexts_->encrypt.get(), nullptr, nullptr, nonce.data(), 1, nullptr) != 1) {
    throw CryptoError("ChaCha20-Poly1305 seal");
  }
}

void ChaCha20Poly1305::sealStep(std::span<std::uint8_t> bytes) {
  if (!update(contexts_->encrypt.get(), bytes, bytes)) {
    throw CryptoError("ChaCha20-Poly1305 seal");
  }
}

Poly1305Tag ChaCha20Poly1305::finishSeal() {
  Poly1305Tag tag{};
  if (!readTag(contexts_->encrypt.get(), tag)) {
    throw CryptoError("ChaCha20-Poly1305 seal");
  }
  return tag;
}

bool ChaCha20Poly1305::open(const ChaChaNonce& nonce, std::span<const std::uint8_t> ciphertext,
                            std::span<const std::uint8_t, 16> tag, std::span<std::uint8_t> plaintext,
                            std::span<const std::uint8_t> associatedData) {
  if (plaintext.size() != ciphertext.size()) {
    return false;
  }
  EVP_CIPHER_CTX* context = contexts_->decrypt.get();
  // Copied because the control call below takes a pointer to non-const.
  Poly1305Tag expected;
  std::copy(tag.begin(), tag.end(), expected.begin());
  int finalLength = 0;
  // The steps depend on this order: the expected tag must be set before the final call, which
  // compares it. By then update() has already written the plaintext, hence the wipe on failure.
  const bool ok =
      EVP_CipherInit_ex2(context, nullptr, nullptr, nonce.data(), 0, nullptr) == 1 &&
      addAssociatedData(context, associatedData) && update(context, ciphertext, plaintext) &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expected.size()), expected.data()) == 1 &&
      EVP_CipherFinal_ex(context, plaintext.data() + plaintext.size(), &finalLength) == 1 && finalLength == 0;
  if (!ok) {
    // Never hand out bytes that failed authentication.
    if (!plaintext.empty()) {
      OPENSSL_cleanse(plaintext.data(), plaintext.size());
    }
    // Keeps this failure's reason from turning up in the text of a later CryptoError.
    ERR_clear_error();
  }
  return ok;
}

}  // namespace zelvo
