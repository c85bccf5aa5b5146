#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelvo::fuzz {

// Reads an input from the front, so that seeds can be written by hand: each
// read takes what is left when the input is shorter, and zero when empty.
class FuzzInput {
public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  bool empty() const { return rest_.empty(); }

  std::uint8_t byte() {
    if (rest_.empty()) {
      return 0;
    }
    const std::uint8_t value = rest_.front();
    rest_ = rest_.subspan(1);
    return value;
  }

  // Big-endian, like the protocol's own numbers.
  template <typename Unsigned>
  Unsigned number() {
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      value = static_cast<Unsigned>((value << 8) | byte());
    }
    return value;
  }

  std::span<const std::uint8_t> bytes(std::size_t count) {
    const std::span<const std::uint8_t> taken = rest_.first(count < rest_.size() ? count : rest_.size());
    rest_ = rest_.subspan(taken.size());
    return taken;
  }

  // A length byte pair (big-endian), then that many bytes.
  std::string_view text() {
    const auto taken = bytes(number<std::uint16_t>());
    return {reinterpret_cast<const char*>(taken.data()), taken.size()};
  }

  std::span<const std::uint8_t> remaining() {
    const auto taken = rest_;
    rest_ = {};
    return taken;
  }

private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace zelvo::fuzz
