#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvo {

// A 128-bit identifier. Its bytes are in the order of the text form
// (the first byte is the first two hexadecimal digits).
class Uuid {
public:
  using Bytes16 = std::array<std::uint8_t, 16>;

  // The nil identifier (all zero).
  constexpr Uuid() = default;
  explicit constexpr Uuid(const Bytes16& bytes) : bytes_(bytes) {}

  static Uuid fromBytes(std::span<const std::uint8_t, 16> bytes);

  // 36 characters: hexadecimal digits of either case in groups of
  // 8-4-4-4-12 joined by "-". Anything else gives nothing.
  static std::optional<Uuid> parse(std::string_view text);

  // A random (version 4) identifier from the kernel's random source
  // (getrandom), so identifiers are unguessable without linking a crypto
  // library here.
  static Uuid random();

  // A version 4 identifier made from 16 random bytes the caller drew.
  static Uuid fromRandomBytes(std::span<const std::uint8_t, 16> bytes);

  const Bytes16& bytes() const { return bytes_; }

  // Upper-case canonical text, for example "00112233-4455-6677-8899-AABBCCDDEEFF".
  std::string toString() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
  Bytes16 bytes_{};
};

}  // namespace zelvo

template <>
struct std::hash<zelvo::Uuid> {
  std::size_t operator()(const zelvo::Uuid& uuid) const noexcept;
};
