/*
 * Converts identifiers between 16 raw bytes and their text, draws random ones and hashes them. The
 * factories end in a plain byte copy, except that random bytes also get their version and variant
 * bits set in fromRandomBytes, which random() uses too. Parsing and printing share one layout,
 * with dashes before bytes 4, 6, 8 and 10.
 */
#include "core/protocol/uuid.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zelvo {
namespace {

// Indexes into the 36-character text, not into the bytes.
constexpr std::array<std::size_t, 4> kDashPositions{8, 13, 18, 23};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Uuid Uuid::fromBytes(std::span<const std::uint8_t, 16> bytes) {
  Bytes16 copy;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return Uuid(copy);
}

// Does not check version or variant bits, so the nil identifier parses too. The groups between
// dashes have even lengths, so a digit pair never straddles a dash, and the 32 remaining
// characters fill exactly 16 bytes.
std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) {
    return std::nullopt;
  }
  Bytes16 bytes{};
  std::size_t byteIndex = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (std::find(kDashPositions.begin(), kDashPositions.end(), i) != kDashPositions.end()) {
      if (text[i] != '-') {
        return std::nullopt;
      }
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    const int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // "A7" gives 10 << 4 | 7 = 167.
    bytes[byteIndex++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return Uuid(bytes);
}

Uuid Uuid::random() {
  Bytes16 bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop continues from
    // what is filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  return fromRandomBytes(bytes);
}

Uuid Uuid::fromRandomBytes(std::span<const std::uint8_t, 16> bytes) {
  Uuid uuid = fromBytes(bytes);
  // Six bits in all are overwritten here and below, leaving 122 random ones: 0xFF becomes 0x4F in
  // byte 6 and 0xBF in byte 8.
  uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::string Uuid::toString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += kDigits[bytes_[i] >> 4];
    text += kDigits[bytes_[i] & 0x0F];
  }
  return text;
}

}  // namespace zelvo

std::size_t std::hash<zelvo::Uuid>::operator()(const zelvo::Uuid& uuid) const noexcept {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, uuid.bytes().data(), 8);
  std::memcpy(&low, uuid.bytes().data() + 8, 8);
  // Multiplying one half first keeps identifiers with two equal halves from all cancelling to zero
  // in the XOR. The halves are read in native byte order, so the result is not a portable value to
  // store or send.
  return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ULL));
}
