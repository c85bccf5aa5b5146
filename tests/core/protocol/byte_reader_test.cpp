/*
 * Checks that a ByteReader consumes big-endian fields from front to back, moving its offset with
 * each read. Running out of bytes inside a fixed-size field throws a ReadError, which can be
 * compared and hashed.
 */
#include "core/protocol/byte_reader.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zelvo {
namespace {

TEST(ByteReaderTest, ReadsFieldsInOrderMostSignificantFirst) {
  // 19 bytes: one, two groups of eight, and two left over.
  ByteReader reader(Bytes{0x07, 0, 0, 0, 0, 0, 0, 1, 2, 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0x41, 0x42});
  EXPECT_EQ(reader.readUInt8(), 0x07);
  // The group ends in 1, 2, so the value is 1 * 256 + 2 = 258.
  EXPECT_EQ(reader.readUInt64(), 258u);
  EXPECT_EQ(reader.readUInt64(), 0xFFFEFDFCFBFAF9F8u);
  EXPECT_EQ(reader.offset(), 17);
  EXPECT_EQ(reader.readRemaining(), (Bytes{0x41, 0x42}));
  EXPECT_EQ(reader.offset(), 19);
  // At the end this gives an empty result, not an error.
  EXPECT_EQ(reader.readRemaining(), Bytes{});
}

TEST(ByteReaderTest, ShortReadsFailWithTruncated) {
  struct Case {
    Bytes data;
    bool readByte;  // readUInt8 instead of readUInt64
  };
  // Seven bytes are one short of a UInt64.
  const Case cases[] = {
      {Bytes{0, 0, 0, 0, 0, 0, 1}, false},
      {Bytes{}, false},
      {Bytes{}, true},
  };
  for (const auto& c : cases) {
    ByteReader reader(c.data);
    try {
      if (c.readByte) {
        reader.readUInt8();
      } else {
        reader.readUInt64();
      }
      ADD_FAILURE() << "read of " << c.data.size() << " bytes did not fail";
    } catch (const ByteReader::ReadError& error) {
      EXPECT_EQ(error, ByteReader::ReadError::truncated());
    }
  }
}

TEST(ByteReaderTest, ReadErrorIsHashable) {
  // The two equal errors collapse into one entry only if hash and equality agree.
  std::unordered_set<ByteReader::ReadError> errors{ByteReader::ReadError::truncated(),
                                                   ByteReader::ReadError::truncated()};
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace zelvo
