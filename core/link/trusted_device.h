#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>

#include "core/protocol/bytes.h"
#include "core/protocol/json_coder.h"

namespace zelvo {

// A paired client device as the trust file keeps it. A value; any thread.
struct TrustedDevice {
  // A date as the trust file writes it: seconds since 2001-01-01 00:00:00
  // UTC, with a fraction. Kept as that very number so that a file reads back
  // and writes out bit for bit.
  struct Date {
    static constexpr double kUnixSecondsAtReference = 978307200.0;

    double secondsSinceReference = 0;

    static Date fromTimePoint(std::chrono::system_clock::time_point time);
    std::chrono::system_clock::time_point toTimePoint() const;

    friend auto operator<=>(const Date&, const Date&) = default;
  };

  std::string name;              // as received, once cleaned (see cleanDeviceName)
  Bytes publicKey;               // Ed25519, 32 raw bytes
  Date pairedAt;                 // when the user approved the pairing
  std::optional<Date> lastSeen;  // last admission; a record may lack it

  // The key's fingerprint; records with one key have one id.
  std::string id() const;

  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

template <>
struct JsonCoder<TrustedDevice::Date> {
  static TrustedDevice::Date read(const JsonReader& reader);
  static void write(JsonWriter& writer, const TrustedDevice::Date& date);
};

// {"name":…,"publicKey":base64,"pairedAt":seconds,"lastSeen":seconds}, the
// last key left out when absent; unknown keys are ignored.
template <>
struct JsonCoder<TrustedDevice> {
  static TrustedDevice read(const JsonReader& reader);
  static void write(JsonWriter& writer, const TrustedDevice& device);
};

}  // namespace zelvo
