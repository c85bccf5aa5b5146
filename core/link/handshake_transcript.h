#pragma once

#include "core/link/crypto/sha256.h"
#include "core/protocol/bytes.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zelvo {

// T = SHA-256(the ClientHello bytes as carried in their frame, the host's
// ephemeral public key, the host's identity public key), nothing between.
Sha256Digest handshakeTranscript(std::span<const std::uint8_t> clientHelloBytes,
                                 std::span<const std::uint8_t> hostEphemeralKey,
                                 std::span<const std::uint8_t> hostIdentityKey);

// What each side signs: its context label followed by T.
Bytes signedTranscript(std::string_view label, std::span<const std::uint8_t, 32> transcript);

}  // namespace zelvo
