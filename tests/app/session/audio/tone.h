#pragma once

#include "core/session/media_types.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace zelvo::testing {

// Samples of a sine of `frequency` Hz and peak `amplitude` at 48 kHz, starting
// at sample `offset` so that consecutive pieces join without a jump.
inline std::vector<float> sine(double frequency, double amplitude, std::size_t count, std::size_t offset = 0) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = double(offset + i) / 48000.0;
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
  }
  return samples;
}

// A stereo buffer in the PCM format: 440 Hz at peak 0.5 on the left, 880 Hz at
// peak 0.25 on the right, so a swap or mix of the channels shows.
inline PcmBuffer twoTones(std::size_t frames, std::size_t offset = 0) {
  PcmBuffer buffer;
  buffer.sampleRate = 48000;
  buffer.channels = {sine(440, 0.5, frames, offset), sine(880, 0.25, frames, offset)};
  return buffer;
}

inline double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) {
    sum += double(s) * s;
  }
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// The frequency in Hz from the median interval between rising zero crossings
// (interpolated between samples), so that one glitch does not shift it;
// nothing when fewer than three crossings are found.
inline std::optional<double> frequencyOf(std::span<const float> samples, double sampleRate = 48000) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
  }
  if (crossings.size() < 3) {
    return std::nullopt;
  }
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    periods.push_back(crossings[i] - crossings[i - 1]);
  }
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return sampleRate / periods[periods.size() / 2];
}

}  // namespace zelvo::testing
