#pragma once

#include <string>

namespace zelvo {

// A pairing waiting for the user's answer, as shown to them: the device's
// name, its key's fingerprint, and the short code to compare with the
// device's screen.
struct PairingRequest {
  std::string deviceName;
  std::string deviceFingerprint;
  std::string shortCode;

  bool operator==(const PairingRequest&) const = default;
};

}  // namespace zelvo
