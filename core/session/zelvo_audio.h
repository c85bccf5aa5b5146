#pragma once

#include "core/session/media_types.h"

#include <array>
#include <cstdint>

// The fixed audio settings of the link: the host sends its system sound as
// raw AAC-LC packets at these values and the client decodes them with them.
namespace zelvo::ZelvoAudio {

inline constexpr double sampleRate = 48000.0;
inline constexpr std::uint32_t channels = 2;
inline constexpr int bitRate = 128000;
inline constexpr std::uint32_t framesPerPacket = 1024;

// Uncompressed audio as captured and decoded.
struct PcmFormat {
  double sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bitsPerSample = 0;
  bool isFloat = false;
  bool isInterleaved = false;
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

// A compressed stream's basic description, field for field.
struct StreamDescription {
  double sampleRate = 0;
  std::uint32_t formatID = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  std::uint32_t reserved = 0;
  friend bool operator==(const StreamDescription&, const StreamDescription&) = default;
};

// 32-bit float samples, one buffer per channel.
inline constexpr PcmFormat pcmFormat{sampleRate, channels, 32, true, false};

// MPEG-4 AAC ('aac ' = 1633772320), variable packet size, 1024 frames per
// packet; no object type given, which means AAC low complexity.
inline constexpr StreamDescription aacFormat{sampleRate, 1633772320, 0, 0, framesPerPacket, 0, channels, 0, 0};

// The AudioSpecificConfig of that stream: object type 2 (AAC-LC), sampling
// frequency index 3 (48 kHz), channel configuration 2.
inline constexpr std::array<std::uint8_t, 2> audioSpecificConfig{0x11, 0x90};

// Whether a buffer is in pcmFormat: the sample rate, two channels, and every
// channel of the same length.
inline bool isPcmFormat(const PcmBuffer& buffer) {
  if (buffer.sampleRate != sampleRate || buffer.channels.size() != channels) {
    return false;
  }
  for (const auto& channel : buffer.channels) {
    if (channel.size() != buffer.channels.front().size()) {
      return false;
    }
  }
  return true;
}

}  // namespace zelvo::ZelvoAudio
