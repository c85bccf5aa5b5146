#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace zelvo {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 (for a transcript built from several pieces), plus a
// one-shot form. Not thread-safe; one instance per computation.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const std::uint8_t> bytes);
  // Ends the computation; the instance starts over afterwards.
  Sha256Digest finish();

  static Sha256Digest digest(std::span<const std::uint8_t> bytes);

private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace zelvo
