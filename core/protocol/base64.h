#pragma once

#include "core/protocol/bytes.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvo {

// Standard base64 (RFC 4648 section 4): "+" and "/", "=" padding, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict reading: only complete, padded standard base64 is accepted. White
// space, line breaks, missing padding and characters after the padding give
// nullopt. Unused low bits of the last character are ignored, as most
// decoders do.
std::optional<Bytes> base64Decode(std::string_view text);

// The URL-safe form: standard base64 with "+" written as "-", "/" as "_", and
// the padding removed.
std::string base64URLEncode(std::span<const std::uint8_t> bytes);

// Accepts the URL-safe and the standard alphabet, with or without padding;
// anything that does not decode gives nullopt.
std::optional<Bytes> base64URLDecode(std::string_view text);

}  // namespace zelvo
