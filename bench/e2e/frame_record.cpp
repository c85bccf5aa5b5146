/*
 * Keeps one entry for each decoded picture and boils those of a time window down to rates, medians
 * and a 95th percentile. The mutex covers the entries; summarize() copies the ages out under it
 * and sorts after letting go, so that add() is not held up by the sorting.
 */
#include "bench/e2e/frame_record.h"

#include <algorithm>
#include <cmath>

namespace zelvo::bench {

namespace {

// Nearest rank, without interpolation: of 10 values, 0.5 takes index 4 and 0.95 takes ceil(9.5) -
// 1 = 9. The list comes by value because it is sorted here.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

void FrameRecord::add(const Picture& picture) {
  std::lock_guard lock(mutex_);
  entries_.push_back(picture);
}

std::size_t FrameRecord::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

FrameRecord::Summary FrameRecord::summarize(std::uint32_t from, std::uint32_t to) const {
  std::vector<double> ages;
  std::vector<double> captureAges;
  std::vector<double> packetAges;
  std::size_t bytes = 0;
  Summary summary;
  {
    std::lock_guard lock(mutex_);
    for (const Picture& entry : entries_) {
      // Differences, so that the 32-bit clock may wrap.
      if (entry.decodedAt - from >= to - from) {
        continue;
      }
      ++summary.pictures;
      bytes += entry.bytes;
      if (entry.packetAgeMs) {
        packetAges.push_back(*entry.packetAgeMs);
      }
      // Such a picture still counts for the frame rate, the bit rate and the packet ages.
      if (!entry.stamp) {
        ++summary.unreadable;
        continue;
      }
      // Signed, so a stamp 2 ms after decodedAt gives -2 and not some 4.29 billion.
      ages.push_back(static_cast<double>(static_cast<std::int32_t>(entry.decodedAt - *entry.stamp)));
      if (entry.captureAgeMs) {
        captureAges.push_back(*entry.captureAgeMs);
      }
    }
  }
  const double seconds = static_cast<double>(to - from) / 1000.0;
  summary.framesPerSecond = seconds > 0 ? static_cast<double>(summary.pictures) / seconds : 0;
  summary.medianMs = percentile(ages, 0.5);
  summary.p95Ms = percentile(ages, 0.95);
  // Without values the -1 stays, which tells "not known" from an age of 0.
  if (!captureAges.empty()) {
    summary.captureMedianMs = percentile(captureAges, 0.5);
  }
  if (!packetAges.empty()) {
    summary.capturePacketMedianMs = percentile(packetAges, 0.5);
  }
  summary.bitsPerSecond = seconds > 0 ? 8.0 * static_cast<double>(bytes) / seconds : 0;
  return summary;
}

}  // namespace zelvo::bench
