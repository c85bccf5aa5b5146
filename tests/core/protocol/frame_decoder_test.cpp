/*
 * Tests a framing in which each record is a four-byte big-endian length followed by that many
 * payload bytes. FrameCodec builds records; FrameDecoder takes chunks cut at arbitrary places,
 * returns the payloads completed by each chunk and buffers the rest for the next call. Tables
 * drive two parameterised suites, one for streams that decode and one for headers announcing more
 * than the limit. The remaining tests cover the limit itself, the state after an error, and one
 * stream cut into many chunk sizes.
 */
#include "core/protocol/frame_decoder.h"
#include "core/protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// Lets byte values be written as plain ints; the cast keeps the low eight bits, so 0xFF does not
// need a narrowing conversion in the braces.
Bytes hex(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Runs fn and returns the FramingError it throws; fails the test otherwise.
template <typename F>
FramingError framingErrorOf(F&& fn) {
  try {
    fn();
  } catch (const FramingError& error) {
    return error;
  }
  // Reached only when fn returns normally; an exception of another type passes through and fails
  // the test by itself. The length -1 returned afterwards equals none of the announced lengths in
  // the table, so the caller's comparison fails too.
  ADD_FAILURE() << "no FramingError thrown";
  return FramingError::oversized(-1);
}

TEST(FrameCodecTest, EncodesLengthPrefixBigEndian) {
  EXPECT_EQ(FrameCodec::encode({}), hex({0, 0, 0, 0}));
  EXPECT_EQ(FrameCodec::encode(bytesFrom("abc")), hex({0, 0, 0, 3, 0x61, 0x62, 0x63}));

  // The size 0x010203 has a different value in each byte of its prefix, 00 01 02 03, so a swapped
  // byte order cannot pass.
  const Bytes large(0x010203, 0xAB);
  const Bytes record = FrameCodec::encode(large);
  ASSERT_EQ(record.size(), large.size() + 4);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), hex({0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(Bytes(record.begin() + 4, record.end()), large);
}

TEST(FrameCodecTest, RefusesPayloadsBeyondThirtyTwoBits) {
  // Calling lengthPrefix directly tests the 32-bit boundary without allocating a payload of 4 GiB.
  // The largest length gives four FF bytes; one more must throw, since cut to 32 bits it would
  // read as 0.
  constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(FrameCodec::lengthPrefix(largest), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(FrameCodec::lengthPrefix(0x12345678), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_THROW(FrameCodec::lengthPrefix(largest + 1), std::length_error);
  EXPECT_THROW(FrameCodec::lengthPrefix(std::numeric_limits<std::uint64_t>::max()), std::length_error);
}

TEST(FrameCodecTest, DefaultLimitIsEightMebibytes) { EXPECT_EQ(FrameCodec::defaultMaxFrameSize, 8 * 1024 * 1024); }

// One decoder fed chunk after chunk; after each, the payloads returned and
// the bytes left buffered.
struct Step {
  Bytes chunk;
  std::vector<Bytes> payloads;
  // Counts header bytes as well as payload bytes: after 0, 0, 0, 3, 0x61 it is 5.
  std::int64_t buffered;
};

struct StreamCase {
  std::string name;
  std::vector<Step> steps;
};

class FrameDecoderStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrameDecoderStreamTest, ReturnsCompletedRecordsInOrder) {
  // One decoder serves all steps of a case, so each expectation depends on what the earlier chunks
  // left behind.
  FrameDecoder decoder(FrameCodec::defaultMaxFrameSize);
  int index = 0;
  for (const auto& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    EXPECT_EQ(decoder.append(step.chunk), step.payloads);
    EXPECT_EQ(decoder.bufferedByteCount(), step.buffered);
  }
}

const Bytes abc = bytesFrom("abc");

// In the payload column {Bytes{}} means one empty payload and {} means none. Trace of
// RecordSplitAcrossChunks: the first chunk holds a header announcing 3 and one body byte, so
// nothing is returned and 5 bytes wait. The second brings the other two body bytes, which
// completes "abc", and two bytes of the next header, which stay buffered.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDecoderStreamTest,
    ::testing::Values(
        StreamCase{"EmptyRecord", {{hex({0, 0, 0, 0}), {Bytes{}}, 0}}},
        StreamCase{"RecordSplitAcrossChunks", {{hex({0, 0, 0, 3, 0x61}), {}, 5}, {hex({0x62, 0x63, 0, 0}), {abc}, 2}}},
        StreamCase{"TwoRecordsAndPartOfAThird",
                   {{concat({FrameCodec::encode(abc), FrameCodec::encode(Bytes{}), hex({0, 0})}), {abc, Bytes{}}, 2}}},
        StreamCase{"HeaderArrivesByteByByte",
                   {{hex({0}), {}, 1},
                    {hex({0}), {}, 2},
                    {hex({0}), {}, 3},
                    {hex({3}), {}, 4},
                    {bytesFrom("ab"), {}, 6},
                    {bytesFrom("c"), {abc}, 0}}},
        StreamCase{"EmptyChunksChangeNothing",
                   {{Bytes{}, {}, 0}, {hex({0, 0}), {}, 2}, {Bytes{}, {}, 2}, {hex({0, 0}), {Bytes{}}, 0}}},
        StreamCase{"PendingRecordThenWholeRecordsInOneChunk",
                   {{hex({0, 0, 0, 3, 0x61, 0x62}), {}, 6},
                    {concat({hex({0x63}), FrameCodec::encode(bytesFrom("xy")), FrameCodec::encode(abc), hex({0})}),
                     {abc, bytesFrom("xy"), abc},
                     1}}},
        StreamCase{
            "PendingHeaderCompletedByChunkWithMoreRecords",
            {{hex({0, 0}), {}, 2}, {concat({hex({0, 1, 0x7A}), FrameCodec::encode(abc)}), {bytesFrom("z"), abc}, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(FrameDecoderTest, AcceptsHeaderEqualToLimitAndWaitsForBody) {
  FrameDecoder decoder(FrameCodec::defaultMaxFrameSize);
  // 0x00800000 is 8,388,608, exactly the limit. The limit is inclusive, so the header is accepted
  // and its four bytes wait for the body.
  EXPECT_TRUE(decoder.append(hex({0x00, 0x80, 0x00, 0x00})).empty());
  EXPECT_EQ(decoder.bufferedByteCount(), 4);
  EXPECT_EQ(decoder.maxFrameSize(), FrameCodec::defaultMaxFrameSize);

  const Bytes body(8'388'608, 0x5A);
  const auto payloads = decoder.append(body);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], body);
  EXPECT_EQ(decoder.bufferedByteCount(), 0);
}

struct OversizedCase {
  std::string name;
  std::int64_t limit;
  std::vector<Bytes> chunksBefore;  // appended without error first
  Bytes failingChunk;
  // The length read from the refused header. It is 64 bits wide because the largest header value,
  // 4,294,967,295, does not fit a signed 32-bit integer.
  std::int64_t announced;
};

class FrameDecoderOversizedTest : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(FrameDecoderOversizedTest, FailsOnTheHeaderAndEmptiesTheBuffer) {
  const auto& c = GetParam();
  FrameDecoder decoder(c.limit);
  for (const auto& chunk : c.chunksBefore) {
    // These chunks must not throw: an error here would escape the test body instead of being
    // compared below.
    decoder.append(chunk);
  }
  EXPECT_EQ(framingErrorOf([&] { decoder.append(c.failingChunk); }), FramingError::oversized(c.announced));
  EXPECT_EQ(decoder.bufferedByteCount(), 0);
}

// HeaderCompletedAcrossChunks feeds 0, 0 and then 0; the byte 0x11 finishes a header of 17, one
// over the limit of 16, and the 0x61 after it does not matter. In AfterPendingRecordCompletes the
// bytes 0x62 and 0x63 finish "abc" before the next header fails, and that payload is lost with the
// error. With a limit of -1 even a length of 0 is too large.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDecoderOversizedTest,
    ::testing::Values(
        // Refused on the header alone, before any of the body.
        OversizedCase{
            "OneOverDefaultLimit", FrameCodec::defaultMaxFrameSize, {}, hex({0x00, 0x80, 0x00, 0x01}), 8'388'609},
        OversizedCase{"LargestLength", 1'048'576, {}, hex({0xFF, 0xFF, 0xFF, 0xFF, 1, 2}), 4'294'967'295},
        // The complete record before the bad header is dropped with it.
        OversizedCase{
            "AfterCompleteRecordInSameChunk", 16, {}, concat({FrameCodec::encode(abc), hex({0, 0, 0, 17})}), 17},
        OversizedCase{"HeaderCompletedAcrossChunks", 16, {hex({0, 0}), hex({0})}, hex({0x11, 0x61}), 17},
        OversizedCase{"AfterPendingRecordCompletes",
                      16,
                      {hex({0, 0, 0, 3, 0x61})},
                      hex({0x62, 0x63, 0x7F, 0xFF, 0xFF, 0xFF}),
                      0x7FFFFFFF},
        OversizedCase{"NegativeLimitRefusesEmptyRecord", -1, {}, hex({0, 0, 0, 0}), 0}),
    [](const auto& info) { return info.param.name; });

TEST(FrameDecoderTest, RecordBeforeOversizedHeaderIsNotReturnedEvenIfCaught) {
  // The payload already cut must not leak into the next call either.
  FrameDecoder decoder(16);
  // The second header is 0x0100, or 256, against a limit of 16.
  EXPECT_THROW(decoder.append(concat({FrameCodec::encode(abc), hex({0, 0, 1, 0})})), FramingError);
  EXPECT_TRUE(decoder.append(hex({0, 0})).empty());
  // Two bytes, not six: the refused header is gone as well, and the decoder takes new input after
  // the error.
  EXPECT_EQ(decoder.bufferedByteCount(), 2);
}

TEST(FrameDecoderTest, FramingErrorEqualityComparesLength) {
  EXPECT_EQ(FramingError::oversized(5), FramingError::oversized(5));
  EXPECT_NE(FramingError::oversized(5), FramingError::oversized(6));
  EXPECT_EQ(FramingError::oversized(5).length(), 5);
}

TEST(FrameDecoderTest, ChunkOfEmptyRecordsReturnsEveryPayload) {
  // 512 KiB of empty records: 131,072 of them.
  const Bytes chunk(512 * 1024, 0);
  FrameDecoder decoder(1'048'576);
  const auto payloads = decoder.append(chunk);
  EXPECT_EQ(payloads.size(), 131'072u);
  EXPECT_TRUE(std::all_of(payloads.begin(), payloads.end(), [](const Bytes& p) { return p.empty(); }));
  EXPECT_EQ(decoder.bufferedByteCount(), 0);
}

TEST(FrameDecoderTest, ReassemblesAnyChunkingOfAStream) {
  // A stream of records of assorted sizes, cut into chunks of every size from
  // 1 to 23 bytes, decodes to the same payloads.
  std::vector<Bytes> sent;
  Bytes stream;
  for (std::size_t size : {0u, 1u, 3u, 4u, 5u, 17u, 0u, 64u, 2u}) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
      // The start value depends on the size and the sum wraps at 256, so payload bytes vary and
      // misplaced bytes show up in the comparison.
      payload[i] = static_cast<std::uint8_t>(size * 31 + i);
    }
    const Bytes record = FrameCodec::encode(payload);
    stream.insert(stream.end(), record.begin(), record.end());
    sent.push_back(std::move(payload));
  }
  // The stream is 132 bytes: 96 of payload and nine headers of 4. Small chunks split headers,
  // while larger ones span several records.
  for (std::size_t chunkSize = 1; chunkSize <= 23; ++chunkSize) {
    SCOPED_TRACE("chunk size " + std::to_string(chunkSize));
    // The limit equals the largest payload, 64, so that record sits exactly on the boundary.
    FrameDecoder decoder(64);
    std::vector<Bytes> received;
    for (std::size_t at = 0; at < stream.size(); at += chunkSize) {
      // The last chunk is trimmed to what remains: at size 23, five full chunks cover 115 bytes
      // and the sixth has 17.
      const auto chunk = std::span(stream).subspan(at, std::min(chunkSize, stream.size() - at));
      for (auto& payload : decoder.append(chunk)) {
        received.push_back(std::move(payload));
      }
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(decoder.bufferedByteCount(), 0);
  }
}

}  // namespace
}  // namespace zelvo
