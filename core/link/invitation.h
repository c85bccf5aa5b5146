#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/link/route.h"
#include "core/protocol/bytes.h"
#include "core/protocol/json_coder.h"

namespace zelvo {

// A single-use pairing invitation: who the host is, how to reach it, and
// the secret whose knowledge the client proves in the handshake. Shown as a
// pairing code and as a URL (the QR code's text); read back by `parse`.
// The code, the URL and the secret are credentials: never log them. A value;
// any thread.
struct Invitation {
  enum class ParseError { malformed, unsupportedVersion, expired };
  using ParseResult = std::variant<Invitation, ParseError>;

  static constexpr std::string_view kCodePrefix = "ZELVO1.";
  static constexpr std::string_view kUrlPrefix = "zelvo://pair?code=";
  // The longest candidate `parse` looks at, prefix included.
  static constexpr std::size_t kMaxCodeLength = 4095;

  std::int64_t v = 1;  // format version
  std::string id;      // random UUID, upper-case text
  Bytes secret;        // 32 random bytes, the pairing proof's HMAC key
  std::string hostName;
  std::string hostFingerprint;  // Fingerprint::of the host key
  std::vector<Route> routes;    // in the issuer's order
  std::int64_t expiresAt = 0;   // whole seconds since 1970-01-01 UTC (read rounded down)

  // "ZELVO1." + the unpadded base64url of the invitation's JSON.
  std::string code() const;
  // "zelvo://pair?code=" + code().
  std::string url() const;

  // Reads a pasted code, a scanned QR text or a pairing URL, checking in
  // this order: shape and length, base64url, JSON, version, secret length,
  // id and routes, expiry (`expiresAt` not later than `now` is expired).
  static ParseResult parse(std::string_view text, std::chrono::system_clock::time_point now);

  friend bool operator==(const Invitation&, const Invitation&) = default;
};

std::string_view toString(Invitation::ParseError error);

// Whether `expiresAt` (whole seconds since 1970) is not later than `now`.
bool isExpired(std::int64_t expiresAt, std::chrono::system_clock::time_point now);

// All seven keys required; `expiresAt` a number of seconds since 1970, a
// fraction rounded down to the whole second.
template <>
struct JsonCoder<Invitation> {
  static Invitation read(const JsonReader& reader);
  static void write(JsonWriter& writer, const Invitation& invitation);
};

}  // namespace zelvo
