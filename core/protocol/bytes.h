#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// The byte string used for every payload, key and record in the system.
using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, unchanged (UTF-8 stays UTF-8).
inline Bytes bytesFrom(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The bytes read back as a text, unchanged.
inline std::string stringFrom(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The length of the pieces laid end to end.
inline std::size_t totalSize(const std::vector<Bytes>& pieces) {
  std::size_t size = 0;
  for (const auto& piece : pieces) {
    size += piece.size();
  }
  return size;
}

}  // namespace zelvo
