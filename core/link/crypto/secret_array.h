#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvo {

// Overwrites memory in a way the optimiser cannot drop.
void wipeMemory(void* data, std::size_t size) noexcept;

// A fixed-size secret (a seed, a private or symmetric key) that is wiped when
// it goes away. It has no stream operator and no text form, so it cannot end
// up in a log line by accident.
template <std::size_t N>
class SecretArray {
public:
  static constexpr std::size_t kSize = N;

  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { wipeMemory(bytes_.data(), bytes_.size()); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }

  // Plain equality: for tests and stored-value comparisons, not for
  // checking a peer's proof (use constantTimeEqual for that).
  friend bool operator==(const SecretArray&, const SecretArray&) = default;

private:
  std::array<std::uint8_t, N> bytes_{};
};

// A 256-bit symmetric key.
using SymmetricKey = SecretArray<32>;

}  // namespace zelvo
