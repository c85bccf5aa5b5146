/*
 * Converts dates between the system clock and the trust file's seconds since 2001, derives a
 * record's id from its key, and reads and writes records as JSON. The date coder carries the
 * stored number itself and does not go through the clock, so loading and saving a list does not
 * round its dates.
 */
#include "core/link/trusted_device.h"

#include <cmath>
#include <cstdint>

#include "core/link/fingerprint.h"

namespace zelvo {

TrustedDevice::Date TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::time_point time) {
  // Whole seconds and the fraction apart: the clock's count of nanoseconds
  // is too large for a double to hold exactly.
  const auto whole = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch());
  // floor rounds down before 1970 too, so the fraction is at least 0 and below 1. A clock at
  // 978307201.25 s gives 1 + 0.25 = 1.25.
  const std::chrono::duration<double> fraction = time.time_since_epoch() - whole;
  return Date{static_cast<double>(whole.count() - static_cast<std::int64_t>(kUnixSecondsAtReference)) +
              fraction.count()};
}

std::chrono::system_clock::time_point TrustedDevice::Date::toTimePoint() const {
  using Clock = std::chrono::system_clock;
  // A file may hold any number; far dates end at the clock's range.
  const std::chrono::duration<double> unixSeconds(secondsSinceReference + kUnixSecondsAtReference);
  const std::chrono::duration<double> earliest = Clock::time_point::min().time_since_epoch();
  const std::chrono::duration<double> latest = Clock::time_point::max().time_since_epoch();
  // The test is negated so that NaN, which fails every ordering comparison, also ends here. Both
  // limits must come before the cast below, which is undefined for a value the clock's integer
  // count cannot hold.
  if (!(unixSeconds > earliest)) {
    return Clock::time_point::min();
  }
  if (!(unixSeconds < latest)) {
    return Clock::time_point::max();
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(unixSeconds));
}

// Worked out from publicKey at each call, so a changed key gives a changed id.
std::string TrustedDevice::id() const { return Fingerprint::of(publicKey); }

TrustedDevice::Date JsonCoder<TrustedDevice::Date>::read(const JsonReader& reader) {
  return TrustedDevice::Date{reader.readDouble()};
}

void JsonCoder<TrustedDevice::Date>::write(JsonWriter& writer, const TrustedDevice::Date& date) {
  // Whole numbers as plain integers ("700000000", not "7e+08"); they read
  // back as the same double.
  const double value = date.secondsSinceReference;
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  // The sign test is there for -0.0, which would lose its sign as an integer; it sends negative
  // whole numbers to writeDouble as well. NaN and infinity fail the earlier tests.
  if (value == std::trunc(value) && std::fabs(value) < kExactIntegers && !std::signbit(value)) {
    writer.writeInt64(static_cast<std::int64_t>(value));
  } else {
    writer.writeDouble(value);
  }
}

TrustedDevice JsonCoder<TrustedDevice>::read(const JsonReader& reader) {
  const JsonObjectReader object = reader.readObject();
  return TrustedDevice{
      .name = object.required<std::string>("name"),
      .publicKey = object.required<Bytes>("publicKey"),
      .pairedAt = object.required<TrustedDevice::Date>("pairedAt"),
      .lastSeen = object.optional<TrustedDevice::Date>("lastSeen"),
  };
}

void JsonCoder<TrustedDevice>::write(JsonWriter& writer, const TrustedDevice& device) {
  writer.object([&] {
    writer.field("name", device.name);
    writer.field("publicKey", device.publicKey);
    writer.field("pairedAt", device.pairedAt);
    writer.field("lastSeen", device.lastSeen);
  });
}

}  // namespace zelvo
