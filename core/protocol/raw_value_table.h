#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace zelvo {

// The raw values of an enumeration: each case and its exact, case-sensitive
// name. Behind toString and fromString of the link's enumerations.
template <typename E, std::size_t N>
using RawValueTable = std::array<std::pair<E, std::string_view>, N>;

// The case's name; empty for a value the table does not hold.
template <typename E, std::size_t N>
constexpr std::string_view rawName(const RawValueTable<E, N>& table, E value) {
  for (const auto& [entry, name] : table) {
    if (entry == value) {
      return name;
    }
  }
  return {};
}

// The case named `text` exactly, or nothing.
template <typename E, std::size_t N>
constexpr std::optional<E> rawValue(const RawValueTable<E, N>& table, std::string_view text) {
  for (const auto& [entry, name] : table) {
    if (name == text) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace zelvo
