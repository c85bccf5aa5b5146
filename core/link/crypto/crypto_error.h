#pragma once

#include <stdexcept>
#include <string>

namespace zelvo {

// A failure inside the cryptographic library (allocation, a rejected key, a
// failed key agreement). The text names the operation and the library's
// reason; it never carries key material.
class CryptoError : public std::runtime_error {
public:
  explicit CryptoError(const std::string& operation);
};

}  // namespace zelvo
