#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zelvo {

// The two texts by which a raw public key is named and compared. Pure; any
// thread.
struct Fingerprint {
  // SHA-256 of the key bytes as base64url without padding (43 characters).
  // Names devices and hosts on the wire, in invitations and relay paths.
  static std::string of(std::span<const std::uint8_t> key);

  // The fingerprint upper-cased with only letters and digits kept, as its
  // first four characters, "-", then the next four ("UNGW-V48B"). Shown for
  // the user to compare when approving a pairing.
  static std::string shortCode(std::span<const std::uint8_t> key);
};

}  // namespace zelvo
