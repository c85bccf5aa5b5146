/*
 * Checks that sealing a message in pieces gives the same record as sealing its encoded bytes at
 * once, and that the receiver opens it to an equal message. The ciphers count their records, so
 * sender, receiver and reference must advance together, and a failed seal or open must leave its
 * counter where it was.
 */
#include "core/link/sealed_messages.h"

#include "core/link/channel_error.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zelvo {
namespace {

SymmetricKey key(std::uint8_t fill) {
  SymmetricKey out;
  std::fill(out.span().begin(), out.span().end(), fill);
  return out;
}

Bytes joined(const std::vector<Bytes>& pieces) {
  Bytes out;
  for (const Bytes& piece : pieces) {
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

// Byte i is i * 31 + 7 modulo 256: 7, 38, 69 and so on, with byte 8 wrapping to 255 and byte 9 to
// 30. The sequence repeats after 256 bytes, so most misplaced pieces show up.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return out;
}

// One direction of a link: what the sender seals, the receiver opens.
class SealedMessagesTest : public ::testing::Test {
protected:
  // The first key seals and the second opens, so the receiver holds the same two in swapped order.
  SessionCipher sender_{key(1), key(2)};
  SessionCipher receiver_{key(2), key(1)};
  // Seals like sender_ in the copying form, to pin the bytes on the wire.
  SessionCipher reference_{key(1), key(2)};
};

TEST_F(SealedMessagesTest, EveryKindTravelsAsTheRecordOfItsEncodedBytes) {
  const std::vector<WireMessage> messages = {
      ControlMessage{ControlMessage::Ping{42}}, VideoPacket{1, 2, true, 3, pattern(100 * 1024)},
      VideoPacket{4, 5, false, 6, {}},          FileChunk{Uuid::random(), 7, pattern(1000)},
      AudioPacket{8, 9, pattern(300)},
  };
  for (const WireMessage& message : messages) {
    SCOPED_TRACE(static_cast<int>(message.kind()));
    const auto pieces = SealedMessages::seal(sender_, message);
    const Bytes record = joined(pieces);
    // The reference seals once per message too, which keeps its counter equal to the sender's;
    // otherwise the records would differ.
    EXPECT_EQ(record, reference_.seal(message.encoded()));
    EXPECT_EQ(SealedMessages::open(receiver_, record), message);
  }
  EXPECT_EQ(sender_.sendCounter(), messages.size());
  EXPECT_EQ(receiver_.receiveCounter(), messages.size());
}

TEST_F(SealedMessagesTest, AMessageThatCannotBeEncodedSealsNothing) {
  // The NaN is what makes encoding throw.
  const WireMessage unwritable{
      ControlMessage{ControlMessage::PhoneDisplay{true, std::numeric_limits<double>::quiet_NaN()}}};
  EXPECT_ANY_THROW(SealedMessages::seal(sender_, unwritable));
  EXPECT_EQ(sender_.sendCounter(), 0u);
  // The next message takes the counter the failed one did not use.
  const WireMessage next{ControlMessage{ControlMessage::Ping{1}}};
  EXPECT_EQ(SealedMessages::open(receiver_, joined(SealedMessages::seal(sender_, next))), next);
}

TEST_F(SealedMessagesTest, ARecordThatDoesNotOpenIsRefusedBeforeDecoding) {
  const WireMessage message{VideoPacket{1, 1, false, 1, pattern(5000)}};
  const Bytes record = joined(SealedMessages::seal(sender_, message));

  Bytes damaged = record;
  damaged[0] ^= 0x01;  // the kind byte, still sealed
  try {
    SealedMessages::open(receiver_, damaged);
    // Reached when open() did not throw.
    ADD_FAILURE() << "a damaged record opened";
  } catch (const ChannelError& error) {
    EXPECT_EQ(error.kind(), ChannelError::Kind::decryptFailed);
  }
  EXPECT_EQ(receiver_.receiveCounter(), 0u);
  // The refused copy did not use up the counter, so the intact record still opens.
  EXPECT_EQ(SealedMessages::open(receiver_, record), message);
}

TEST_F(SealedMessagesTest, AnOpenedRecordThatDoesNotDecodeFailsAsADecodeError) {
  // Sealed directly by the cipher, so the record authenticates and the failure comes from
  // decoding: a DecodeError, not a ChannelError.
  const Bytes record = sender_.seal(Bytes{0x02, 0x00});  // a video header cut short
  EXPECT_THROW(SealedMessages::open(receiver_, record), WireMessage::DecodeError);
}

}  // namespace
}  // namespace zelvo
