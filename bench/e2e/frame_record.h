#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvo::bench {

// Pictures a receiver has decoded, with how old their time code was when
// decoding finished. Filled from the receiver's thread, summarized from
// the bench's.
class FrameRecord {
public:
  struct Summary {
    std::size_t pictures = 0;    // decoded within the window
    std::size_t unreadable = 0;  // decoded, but no time code found
    double framesPerSecond = 0;
    double medianMs = 0;  // screen change to decoded picture
    double p95Ms = 0;
    double captureMedianMs = -1;  // capture to decoded, where the host says when it captured
  };

  // `decodedAt` and `stamp` in milliseconds of the monotonic clock; the
  // time since capture when the host tells it.
  void add(std::uint32_t decodedAt, std::optional<std::uint32_t> stamp, std::optional<double> captureAgeMs);
  std::size_t count() const;
  // Pictures decoded from `from` (inclusive) to `to` (exclusive).
  Summary summarize(std::uint32_t from, std::uint32_t to) const;

private:
  struct Entry {
    std::uint32_t decodedAt = 0;
    std::optional<std::uint32_t> stamp;
    std::optional<double> captureAgeMs;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace zelvo::bench
