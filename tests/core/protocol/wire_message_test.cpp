/*
 * Checks the binary framing of messages: one kind byte, then JSON text for control messages, or a
 * fixed big-endian header and raw data for video, file chunks and audio. Small messages are
 * compared byte by byte, then lengths around each header's minimum and a table of bad inputs are
 * decoded both from a view and from a handed-over buffer. Large messages show that the payload is
 * moved and not copied, by comparing buffer addresses before and after. The last tests cover an
 * unwritable number and use from several threads.
 */
#include "core/protocol/wire_message.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

constexpr std::uint64_t u64Max = std::numeric_limits<std::uint64_t>::max();

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The parentheses matter: braces would build a list of the two elements count and value instead of
// count copies.
Bytes filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// Returns the error instead of throwing it, so that callers can compare it. A successful decode is
// recorded as a failure, and the empty() returned then is only a filler.
WireMessage::DecodeError decodeError(const Bytes& bytes) {
  try {
    WireMessage::decode(bytes);
  } catch (const WireMessage::DecodeError& error) {
    return error;
  }
  ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
  return WireMessage::DecodeError::empty();
}

// The same bytes decoded from a view and from a buffer handed over must
// agree.
WireMessage decodeBothWays(const Bytes& bytes) {
  const WireMessage viewed = WireMessage::decode(std::span<const std::uint8_t>(bytes));
  // Bytes(bytes) is a temporary copy, so this call takes a buffer it may keep, while the caller's
  // bytes stay intact.
  EXPECT_EQ(WireMessage::decode(Bytes(bytes)), viewed);
  return viewed;
}

WireMessage::DecodeError decodeErrorBothWays(const Bytes& bytes) {
  // The view's result is the reference that the handed-over buffer's error must equal.
  const WireMessage::DecodeError viewed = decodeError(bytes);
  try {
    WireMessage::decode(Bytes(bytes));
    ADD_FAILURE() << "decoded " << bytes.size() << " handed-over bytes";
  } catch (const WireMessage::DecodeError& error) {
    EXPECT_EQ(error, viewed);
  }
  return viewed;
}

TEST(WireMessageTest, EncodesTheVideoLayout) {
  const WireMessage message{VideoPacket{1, 2, true, 3, Bytes{0xAA, 0xBB}}};
  // The kind byte, two 8-byte numbers, the flag byte and another 8-byte number make 1 + 8 + 8 + 1
  // + 8 = 26 bytes before the data. Numbers are big-endian, so 1 is seven zeros and then 1.
  const Bytes expected{0x02, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0x01, 0, 0, 0, 0, 0, 0, 0, 3, 0xAA, 0xBB};
  EXPECT_EQ(message.encoded(), expected);
  EXPECT_EQ(WireMessage::decode(expected), message);
}

TEST(WireMessageTest, EncodesAudioAndFileChunkLayouts) {
  const Bytes audio{0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                    0xF0, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0, 0x90, 0x80, 0x7F};
  // Nearly every byte of the two numbers differs, so a swapped byte order or swapped fields would
  // show.
  const WireMessage audioMessage{AudioPacket{0x0102030405060708, 0xF0E0D0C0B0A09080, Bytes{0x7F}}};
  EXPECT_EQ(audioMessage.encoded(), audio);
  EXPECT_EQ(WireMessage::decode(audio), audioMessage);

  // The identifier travels as its 16 bytes in the order of its text form.
  const Uuid id = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
  const Bytes chunk{0x03, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                    0xDD, 0xEE, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 'x',  'y'};
  // 0x0000000100000002 has a bit set in both halves, so cutting the number to 32 bits would be
  // noticed.
  const WireMessage chunkMessage{FileChunk{id, 0x0000000100000002, bytesFrom("xy")}};
  EXPECT_EQ(chunkMessage.encoded(), chunk);
  const WireMessage decoded = WireMessage::decode(chunk);
  ASSERT_TRUE(std::holds_alternative<FileChunk>(decoded));
  EXPECT_EQ(std::get<FileChunk>(decoded).id.toString(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(decoded, chunkMessage);
}

TEST(WireMessageTest, ControlMessagesAreKindOneAndJsonText) {
  const WireMessage ping{ControlMessage{ControlMessage::Ping{42}}};
  // A case with an unlabelled value puts it under the key _0, and a case without values is an
  // empty object.
  EXPECT_EQ(ping.encoded(), concat({Bytes{0x01}, bytesFrom(R"({"ping":{"_0":42}})")}));
  EXPECT_EQ(WireMessage::decode(concat({Bytes{0x01}, bytesFrom(R"({"requestKeyframe":{}})")})),
            WireMessage{ControlMessage{ControlMessage::RequestKeyframe{}}});
}

// One row of the table below: the bytes, and the message they must decode to and encode from.
struct Boundary {
  std::string label;
  Bytes bytes;
  WireMessage expected;
};

TEST(WireMessageTest, DecodesEachFixedHeaderWithNoDataAtItsMinimumLength) {
  // The lengths in the labels leave out the kind byte. Video needs 8 + 8 + 1 + 8 = 25, a file
  // chunk 16 + 8 = 24 and audio 8 + 8 = 16. The second three rows add one byte, which must arrive
  // as data and not be taken into the header.
  const Boundary cases[] = {
      {"video, 25 bytes", concat({Bytes{0x02}, filled(16, 0xFF), Bytes{0x01}, filled(8, 0xFF)}),
       VideoPacket{u64Max, u64Max, true, u64Max, {}}},
      {"fileChunk, 24 bytes", concat({Bytes{0x03}, filled(24, 0xFF)}),
       FileChunk{Uuid::parse("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF").value(), u64Max, {}}},
      {"audio, 16 bytes", concat({Bytes{0x04}, filled(16, 0xFF)}), AudioPacket{u64Max, u64Max, {}}},
      {"video, 26 bytes", concat({Bytes{0x02}, filled(26, 0x00)}), VideoPacket{0, 0, false, 0, Bytes{0}}},
      {"fileChunk, 25 bytes", concat({Bytes{0x03}, filled(25, 0x00)}), FileChunk{Uuid{}, 0, Bytes{0}}},
      {"audio, 17 bytes", concat({Bytes{0x04}, filled(17, 0x00)}), AudioPacket{0, 0, Bytes{0}}},
  };
  for (const auto& [label, bytes, expected] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(decodeBothWays(bytes), expected);
    // Encoding back works for these rows because their flag bytes are already 0 or 1.
    EXPECT_EQ(expected.encoded(), bytes);
  }
}

TEST(WireMessageTest, KeyframeFlagIsBitZeroAndIsWrittenAsZeroOrOne) {
  for (const auto& [byte, isKeyframe] : {std::pair{0x00, false}, std::pair{0x01, true}, std::pair{0x02, false},
                                         std::pair{0x03, true}, std::pair{0xFF, true}, std::pair{0xFE, false}}) {
    Bytes bytes = concat({Bytes{0x02}, filled(25, 0x00)});
    // Index 17 is the flag byte: one kind byte and two 8-byte numbers come before it.
    bytes[17] = static_cast<std::uint8_t>(byte);
    const WireMessage message = decodeBothWays(bytes);
    EXPECT_EQ(std::get<VideoPacket>(message).isKeyframe, isKeyframe) << byte;
    // Other bits of the flag byte are lost on the way back: 0x03 is read as true and written as 1,
    // 0xFE is read as false and written as 0.
    EXPECT_EQ(message.encoded()[17], isKeyframe ? 1 : 0) << byte;
  }
}

struct Failure {
  std::string label;
  Bytes bytes;
  WireMessage::DecodeError error;
  std::string text;
};

TEST(WireMessageTest, DecodeFailsWithExactlyOneError) {
  using E = WireMessage::DecodeError;
  // Kinds 0, 5 and 255 lie outside the used range 1 to 4. The lengths in the labels again leave
  // out the kind byte, so 24, 23 and 15 are each one short of a complete header, while 16 and 8
  // stop at a field border inside it.
  const Failure cases[] = {
      {"nothing", {}, E::empty(), "empty"},
      {"kind 0", {0x00}, E::unknownKind(0), "unknownKind(0)"},
      {"kind 5", {0x05, 0x01}, E::unknownKind(5), "unknownKind(5)"},
      {"kind 255", {0xFF}, E::unknownKind(255), "unknownKind(255)"},
      {"empty JSON", {0x01}, E::malformed(), "malformed"},
      {"JSON of no case", concat({Bytes{0x01}, bytesFrom("{}")}), E::malformed(), "malformed"},
      {"JSON cut short", concat({Bytes{0x01}, bytesFrom(R"({"ping":{"_0":4)")}), E::malformed(), "malformed"},
      {"unknown codec",
       concat({Bytes{0x01}, bytesFrom(R"({"clientHello":{"protocolVersion":1,"codecs":["av1"],"appVersion":"1"}})")}),
       E::malformed(), "malformed"},
      {"video, 24 bytes", concat({Bytes{0x02}, filled(24, 0)}), E::malformed(), "malformed"},
      {"video, kind only", {0x02}, E::malformed(), "malformed"},
      {"fileChunk, 23 bytes", concat({Bytes{0x03}, filled(23, 0)}), E::malformed(), "malformed"},
      {"fileChunk, 16 bytes", concat({Bytes{0x03}, filled(16, 0)}), E::malformed(), "malformed"},
      {"audio, 15 bytes", concat({Bytes{0x04}, filled(15, 0)}), E::malformed(), "malformed"},
      {"audio, 8 bytes", concat({Bytes{0x04}, filled(8, 0)}), E::malformed(), "malformed"},
  };
  for (const auto& [label, bytes, error, text] : cases) {
    SCOPED_TRACE(label);
    const WireMessage::DecodeError got = decodeErrorBothWays(bytes);
    EXPECT_EQ(got, error);
    // Comparing with a std::string compares the characters, not the pointers.
    EXPECT_EQ(got.what(), text);
  }
}

struct LargeCase {
  WireMessage message;
  std::size_t headSize;  // the kind byte and the fixed header
};

// Builds one message of each kind around the same 1 MiB of data, together with the expected size
// of everything before the raw data.
std::vector<LargeCase> largeCases() {
  Bytes big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) {
    // The pattern changes from byte to byte and repeats every 256, so data shifted by a header's
    // length would not compare equal.
    big[i] = static_cast<std::uint8_t>(i * 7);
  }
  const WireMessage clipboard{ControlMessage{ControlMessage::Clipboard{"x", big, true}}};
  // A clipboard's data travels inside the JSON, so its whole encoding counts as the head. The
  // other sizes are the kind byte plus the header: 1 + 25, 1 + 24 and 1 + 16.
  return {
      {clipboard, clipboard.encoded().size()},
      {VideoPacket{u64Max, 1, false, u64Max - 1, big}, 26},
      {FileChunk{Uuid::random(), u64Max, big}, 25},
      {AudioPacket{u64Max, 0, big}, 17},
  };
}

// Finds the raw data of whichever alternative the message holds, or null if that type has no data
// member, as with control messages. The pointer refers into the message, so it is valid only while
// the message lives and is not reassigned.
const Bytes* dataOf(const WireMessage& message) {
  return std::visit(
      [](const auto& value) -> const Bytes* {
        if constexpr (requires { value.data; }) {
          return &value.data;
        } else {
          return nullptr;
        }
      },
      static_cast<const WireMessage::variant&>(message));
}

TEST(WireMessageTest, EveryKindRoundTripsWithLargeData) {
  for (const auto& [message, headSize] : largeCases()) {
    SCOPED_TRACE(static_cast<int>(message.kind()));
    const Bytes bytes = message.encoded();
    EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(message.kind()));
    EXPECT_EQ(decodeBothWays(bytes), message);
  }
}

TEST(WireMessageTest, EncodedPartsAreTheHeadAndTheTakenData) {
  for (const auto& [message, headSize] : largeCases()) {
    SCOPED_TRACE(static_cast<int>(message.kind()));
    // encodeParts takes over its argument, so a copy is given away and the original stays for the
    // comparison below.
    WireMessage copy = message;
    const Bytes* data = dataOf(copy);
    // Must be read before the move. Moving a vector hands over its allocation, so the address
    // stays the same unless the bytes are copied.
    const std::uint8_t* buffer = data ? data->data() : nullptr;
    auto parts = WireMessage::encodeParts(std::move(copy));
    EXPECT_EQ(parts.head.size(), headSize);
    Bytes joined = parts.head;
    joined.insert(joined.end(), parts.data.begin(), parts.data.end());
    EXPECT_EQ(joined, message.encoded());
    // The data is the message's own buffer, not a copy of it.
    EXPECT_EQ(parts.data.empty() ? nullptr : parts.data.data(), buffer);
  }
}

TEST(WireMessageTest, DecodingAHandedOverRecordKeepsItsBufferAsTheData) {
  for (const auto& [message, headSize] : largeCases()) {
    SCOPED_TRACE(static_cast<int>(message.kind()));
    Bytes record = message.encoded();
    // Remembered before the record is moved away, and afterwards used only as an address to
    // compare with.
    const std::uint8_t* buffer = record.data();
    const WireMessage decoded = WireMessage::decode(std::move(record));
    EXPECT_EQ(decoded, message);
    if (const Bytes* data = dataOf(decoded)) {
      // The data now starts where the kind byte stood, so the header has been removed within the
      // same allocation.
      EXPECT_EQ(data->data(), buffer);
    }
  }
}

TEST(WireMessageTest, ControlMessageThatCannotBeWrittenFailsToEncode) {
  // NaN has no JSON number, so the failure must come out of both encoding paths and not produce a
  // partial message.
  const WireMessage message{
      ControlMessage{ControlMessage::PhoneDisplay{true, std::numeric_limits<double>::quiet_NaN()}}};
  EXPECT_THROW(message.encoded(), JsonError);
  EXPECT_THROW(WireMessage::encodeParts(message), JsonError);
}

// The links of several queues share the one coder pair without a lock.
TEST(WireMessageTest, SharedCoderServesSeveralThreadsAtOnce) {
  constexpr int threadCount = 4;
  // Each thread counts in its own element, so the counters need no lock. The vector must not
  // change size while the threads run.
  std::vector<int> mismatches(threadCount, 0);
  {
    // std::jthread joins when destroyed, so the end of this block waits for all threads before
    // mismatches is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([t, &mismatches] {
        for (std::uint64_t i = 0; i < 500; ++i) {
          // The thread number and the counter make each message distinct, so a result mixed up
          // between threads would compare unequal. Halves are exact in a double, so rounding can't
          // cause a mismatch.
          const WireMessage message{ControlMessage{ControlMessage::Input{
              static_cast<std::uint64_t>(t), i, InputAction{InputAction::Scroll{0.5 * static_cast<double>(i), -1}}}}};
          if (WireMessage::decode(message.encoded()) != message) {
            ++mismatches[static_cast<std::size_t>(t)];
          }
        }
      });
    }
  }
  EXPECT_EQ(mismatches, std::vector<int>(threadCount, 0));
}

}  // namespace
}  // namespace zelvo
