/*
 * Represents a set of modifier keys as one byte, so that set operations are single bitwise
 * operations and copies cost nothing much. Members and sets share one type: a named modifier is
 * simply a set with one bit. The JSON coder and the hash both use the raw byte, so unnamed bits
 * survive a round trip and count in comparisons.
 */
#pragma once

#include "core/protocol/json_coder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace zelvo {

// The modifier keys held with a key event, one bit each in a byte. Every
// byte is a valid value: bits 32, 64 and 128 have no name and are kept.
class Modifiers {
public:
  // Declared const here and defined constexpr below the class, because a constexpr member of the
  // class's own type would need the type to be complete already.
  static const Modifiers command;   // 1
  static const Modifiers shift;     // 2
  static const Modifiers option;    // 4
  static const Modifiers control;   // 8
  static const Modifiers function;  // 16 (Fn)

  constexpr Modifiers() = default;
  // Explicit, so that a plain number is not taken for a set of modifiers by accident.
  constexpr explicit Modifiers(std::uint8_t rawValue) : rawValue_(rawValue) {}
  // The union of the listed members: Modifiers{Modifiers::command, Modifiers::shift}.
  constexpr Modifiers(std::initializer_list<Modifiers> members) {
    // Starts from the member's default of 0; listing a modifier twice changes nothing.
    for (const Modifiers member : members) {
      rawValue_ = static_cast<std::uint8_t>(rawValue_ | member.rawValue_);
    }
  }

  constexpr std::uint8_t rawValue() const { return rawValue_; }

  constexpr bool isEmpty() const { return rawValue_ == 0; }
  // Every bit of other must be present: 3 contains 1 but not 5. The empty set is contained in
  // every set.
  constexpr bool contains(Modifiers other) const { return (rawValue_ & other.rawValue_) == other.rawValue_; }
  constexpr bool isSubset(Modifiers of) const { return (rawValue_ & ~of.rawValue_) == 0; }
  constexpr bool isDisjoint(Modifiers with) const { return (rawValue_ & with.rawValue_) == 0; }
  constexpr void insert(Modifiers other) { rawValue_ = static_cast<std::uint8_t>(rawValue_ | other.rawValue_); }
  // The operands are promoted to int, so the complement has high bits set; the cast brings the
  // result back to a byte. Removing 2 from 3 leaves 1, and removing absent bits has no effect.
  constexpr void remove(Modifiers other) { rawValue_ = static_cast<std::uint8_t>(rawValue_ & ~other.rawValue_); }

  // Union, intersection, symmetric difference, subtraction.
  friend constexpr Modifiers operator|(Modifiers a, Modifiers b) {
    return Modifiers(static_cast<std::uint8_t>(a.rawValue_ | b.rawValue_));
  }
  friend constexpr Modifiers operator&(Modifiers a, Modifiers b) {
    return Modifiers(static_cast<std::uint8_t>(a.rawValue_ & b.rawValue_));
  }
  friend constexpr Modifiers operator^(Modifiers a, Modifiers b) {
    return Modifiers(static_cast<std::uint8_t>(a.rawValue_ ^ b.rawValue_));
  }
  friend constexpr Modifiers operator-(Modifiers a, Modifiers b) {
    return Modifiers(static_cast<std::uint8_t>(a.rawValue_ & ~b.rawValue_));
  }

  friend constexpr bool operator==(Modifiers, Modifiers) = default;

private:
  std::uint8_t rawValue_ = 0;
};

inline constexpr Modifiers Modifiers::command{std::uint8_t{1}};
inline constexpr Modifiers Modifiers::shift{std::uint8_t{2}};
inline constexpr Modifiers Modifiers::option{std::uint8_t{4}};
inline constexpr Modifiers Modifiers::control{std::uint8_t{8}};
inline constexpr Modifiers Modifiers::function{std::uint8_t{16}};

// The raw byte as a number; reading fails outside 0 to 255.
template <>
struct JsonCoder<Modifiers> {
  static Modifiers read(const JsonReader& reader) { return Modifiers(reader.readInteger<std::uint8_t>()); }
  static void write(JsonWriter& writer, Modifiers value) { writer.writeUInt64(value.rawValue()); }
};

}  // namespace zelvo

template <>
struct std::hash<zelvo::Modifiers> {
  // Equal sets have equal bytes and so equal hashes, and different sets never collide.
  std::size_t operator()(zelvo::Modifiers value) const noexcept { return value.rawValue(); }
};
