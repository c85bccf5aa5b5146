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
    double captureMedianMs = -1;        // capture to decoded, where the sender says when it captured
    double capturePacketMedianMs = -1;  // capture to the packet's arrival, likewise
    double bitsPerSecond = 0;           // of the pictures decoded
  };

  struct Picture {
    std::uint32_t decodedAt = 0;         // milliseconds of the monotonic clock
    std::optional<std::uint32_t> stamp;  // the time code read, same clock
    std::optional<double> captureAgeMs;  // since capture, when decoded
    std::optional<double> packetAgeMs;   // since capture, when its packet came
    std::size_t bytes = 0;               // of its packet
  };

  void add(const Picture& picture);
  std::size_t count() const;
  // Pictures decoded from `from` (inclusive) to `to` (exclusive).
  Summary summarize(std::uint32_t from, std::uint32_t to) const;

private:
  mutable std::mutex mutex_;
  std::vector<Picture> entries_;
};

}  // namespace zelvo::bench
