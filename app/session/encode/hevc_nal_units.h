#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// HEVC NAL unit helpers for turning an encoder's Annex B output into the
// link's form: 4-byte big-endian length-prefixed NAL units.
namespace zelvo::hevc {

enum NalType : int {
  idrWithLeadingPictures = 19,     // IDR_W_RADL
  idrWithoutLeadingPictures = 20,  // IDR_N_LP
  videoParameterSet = 32,
  sequenceParameterSet = 33,
  pictureParameterSet = 34,
};

// The NAL units of an Annex B byte stream (start codes of three or four bytes),
// without their start codes and without trailing zero bytes. Bytes before the
// first start code are ignored.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

// The nal_unit_type of a NAL unit; -1 for one too short to have a header.
int nalType(std::span<const std::uint8_t> nal);

// VPS, SPS or PPS.
bool isParameterSet(int type);

// Appends the NAL unit preceded by its length as 4 bytes, big-endian.
void appendLengthPrefixed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal);

// The NAL units of 4-byte big-endian length-prefixed data (the link's form);
// nothing when the lengths do not add up to the data exactly or a unit is
// empty.
std::optional<std::vector<std::span<const std::uint8_t>>> splitLengthPrefixed(std::span<const std::uint8_t> data);

}  // namespace zelvo::hevc
