/*
 * Converts between two framings of HEVC NAL units: start codes in a byte stream, and a length in
 * front of each unit. Both split functions return views into the caller's bytes, which must
 * therefore outlive the result, while appendLengthPrefixed copies. No state is kept between calls.
 */
#include "app/session/encode/hevc_nal_units.h"

namespace zelvo::hevc {

namespace {

// Position of the next 00 00 01 at or after `from`, or the stream's size.
std::size_t findStartCode(std::span<const std::uint8_t> stream, std::size_t from) {
  // Adding to i, not subtracting from the unsigned size, keeps streams under three bytes from
  // wrapping.
  for (std::size_t i = from; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      return i;
    }
  }
  return stream.size();
}

}  // namespace

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t start = findStartCode(stream, 0);
  while (start < stream.size()) {
    const std::size_t begin = start + 3;
    const std::size_t next = findStartCode(stream, begin);
    // For 00 00 00 01 40 01 00 00 00 01, begin is 4 and next is 7; trimming moves end to 6,
    // leaving 40 01. The last start code has nothing after it and yields no unit.
    std::size_t end = next;
    // The zero of a four-byte start code, and any trailing_zero_8bits, belong
    // to no NAL unit (a NAL unit never ends in a zero byte).
    while (end > begin && stream[end - 1] == 0) {
      --end;
    }
    if (end > begin) {
      units.push_back(stream.subspan(begin, end - begin));
    }
    start = next;
  }
  return units;
}

int nalType(std::span<const std::uint8_t> nal) {
  if (nal.size() < 2) {
    return -1;
  }
  // The type is the six bits below the top bit: 0x40 gives 32, a VPS.
  return (nal[0] >> 1) & 0x3f;
}

bool isParameterSet(int type) {
  return type == videoParameterSet || type == sequenceParameterSet || type == pictureParameterSet;
}

void appendLengthPrefixed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
  const auto size = static_cast<std::uint32_t>(nal.size());
  out.push_back(static_cast<std::uint8_t>(size >> 24));
  out.push_back(static_cast<std::uint8_t>(size >> 16));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size));
  out.insert(out.end(), nal.begin(), nal.end());
}

std::optional<std::vector<std::span<const std::uint8_t>>> splitLengthPrefixed(std::span<const std::uint8_t> data) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) {
      return std::nullopt;
    }
    const std::size_t length = (std::size_t(data[at]) << 24) | (std::size_t(data[at + 1]) << 16) |
                               (std::size_t(data[at + 2]) << 8) | std::size_t(data[at + 3]);
    at += 4;
    // Comparing with the bytes left avoids overflow in at + length. A length of 5 with 3 bytes
    // left rejects everything, including units already split.
    if (length == 0 || data.size() - at < length) {
      return std::nullopt;
    }
    units.push_back(data.subspan(at, length));
    at += length;
  }
  return units;
}

}  // namespace zelvo::hevc
