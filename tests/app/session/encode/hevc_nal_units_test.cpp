/*
 * Checks how HEVC NAL units are cut out of byte streams, classified and framed. Annex B input is
 * cut at its start codes, the type is read from the unit header, and length-prefixed data is
 * written and then split again as a round trip. The tables run each row through the same checks,
 * so a new case needs only a new row.
 */
#include "app/session/encode/hevc_nal_units.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo::hevc {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> split(const Bytes& stream) {
  std::vector<Bytes> out;
  for (auto nal : splitAnnexB(stream)) {
    out.emplace_back(nal.begin(), nal.end());
  }
  return out;
}

TEST(HevcNalUnits, SplitsAnnexBStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> units;
  };
  // Zeros in front of a start code belong to no unit: in the leading-bytes case the zeros after
  // 0xaf and the two at the end are dropped, as is the 0x99 before the first start code. The 3 in
  // 0, 0, 3, 1 stays, because splitting does not undo the escaping.
  const Case cases[] = {
      {"empty", {}, {}},
      {"no start code", {0x40, 0x01, 0x0c}, {}},
      {"four-byte start codes",
       {0, 0, 0, 1, 0x40, 0x01, 0x0c, 0, 0, 0, 1, 0x42, 0x01, 0x01},
       {{0x40, 0x01, 0x0c}, {0x42, 0x01, 0x01}}},
      {"three-byte start codes",
       {0, 0, 1, 0x26, 0x01, 0xaf, 0, 0, 1, 0x02, 0x01, 0xd0},
       {{0x26, 0x01, 0xaf}, {0x02, 0x01, 0xd0}}},
      {"leading bytes and trailing zeros",
       {0x99, 0, 0, 1, 0x26, 0x01, 0xaf, 0, 0, 0, 0, 0, 1, 0x02, 0x01, 0, 0},
       {{0x26, 0x01, 0xaf}, {0x02, 0x01}}},
      {"empty units skipped", {0, 0, 1, 0, 0, 1, 0x44, 0x01, 0xc1}, {{0x44, 0x01, 0xc1}}},
      {"bare start code", {0, 0, 0, 1}, {}},
      {"emulation prevention kept", {0, 0, 1, 0x26, 0x01, 0, 0, 3, 1, 0x80}, {{0x26, 0x01, 0, 0, 3, 1, 0x80}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.stream), c.units) << c.name;
  }
}

TEST(HevcNalUnits, ReadsTheNalTypeAndKnowsParameterSets) {
  struct Case {
    Bytes nal;
    int type;
    bool parameterSet;
  };
  // The type is the six bits below the top bit of the first byte: 0x40 >> 1 is 32 and 0x4e >> 1 is
  // 39. The header takes two bytes, so a lone 0x40 gives -1.
  const Case cases[] = {
      {{0x40, 0x01}, videoParameterSet, true},
      {{0x42, 0x01}, sequenceParameterSet, true},
      {{0x44, 0x01}, pictureParameterSet, true},
      {{0x26, 0x01}, idrWithLeadingPictures, false},
      {{0x28, 0x01}, idrWithoutLeadingPictures, false},
      {{0x02, 0x01}, 1, false},
      {{0x4e, 0x01}, 39, false},
      {{0x40}, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nalType(c.nal), c.type);
    EXPECT_EQ(isParameterSet(nalType(c.nal)), c.parameterSet);
  }
}

TEST(HevcNalUnits, PrefixesEachUnitWithItsBigEndianLength) {
  Bytes out{0xaa};
  // 300 is 0x012c, so two length bytes are non-zero and a swapped byte order would show.
  const Bytes nal(300, 0x26);
  appendLengthPrefixed(out, nal);
  ASSERT_EQ(out.size(), 1u + 4u + 300u);
  EXPECT_EQ((Bytes{out.begin(), out.begin() + 5}), (Bytes{0xaa, 0x00, 0x00, 0x01, 0x2c}));
  EXPECT_EQ(Bytes(out.begin() + 5, out.end()), nal);
}

TEST(HevcNalUnits, SplitsLengthPrefixedDataBackIntoItsUnits) {
  const Bytes first(300, 0x26);
  const Bytes second{0x02, 0x01, 0xd0};
  Bytes data;
  appendLengthPrefixed(data, first);
  appendLengthPrefixed(data, second);
  const auto units = splitLengthPrefixed(data);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->size(), 2u);
  EXPECT_EQ(Bytes((*units)[0].begin(), (*units)[0].end()), first);
  EXPECT_EQ(Bytes((*units)[1].begin(), (*units)[1].end()), second);
  // No data is a valid sequence of zero units: an empty list, not the missing result that
  // malformed data gives.
  const auto none = splitLengthPrefixed(Bytes{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(HevcNalUnits, LengthPrefixedDataThatDoesNotAddUpGivesNothing) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"header cut short", {0x00, 0x00, 0x01}},
      {"unit cut short", {0x00, 0x00, 0x00, 0x03, 0x26, 0x01}},
      {"empty unit", {0x00, 0x00, 0x00, 0x00}},
      {"bytes after the last unit", {0x00, 0x00, 0x00, 0x01, 0x26, 0x00}},
  };
  // One bad length rejects the whole input: in the last row the unit 0x26 is complete, but the
  // single byte after it cannot hold another length.
  for (const Case& c : cases) {
    EXPECT_FALSE(splitLengthPrefixed(c.data)) << c.name;
  }
}

}  // namespace
}  // namespace zelvo::hevc
