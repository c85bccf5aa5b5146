#include "core/link/crypto/crypto_error.h"

#include <openssl/err.h>

namespace zelvo {

namespace {

// Takes the oldest queued library error (and clears the rest, so that a
// later failure does not report a stale reason).
std::string describe(const std::string& operation) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return operation + " failed";
  }
  char reason[256];
  ERR_error_string_n(code, reason, sizeof reason);
  return operation + " failed: " + reason;
}

}  // namespace

CryptoError::CryptoError(const std::string& operation) : std::runtime_error(describe(operation)) {}

}  // namespace zelvo
