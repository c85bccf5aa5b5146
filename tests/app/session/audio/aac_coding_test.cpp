/*
 * Runs a synthetic stereo tone through the AAC encoder and decoder and checks what comes out. Tone
 * buffers go into the encoder, which returns no packet, one or several per call; the packets then
 * go one at a time, in order, to a decoder that gives PCM back. Both objects carry state between
 * calls, so several tests feed two instances the same signal, disturb one, and require equal
 * output.
 */
#include "app/session/audio/aac_decoder_ffmpeg.h"
#include "app/session/audio/aac_encoder_ffmpeg.h"

#include "core/session/zelvo_audio.h"
#include "tests/app/session/audio/tone.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zelvo {
namespace {

using testing::twoTones;

// Encodes `total` frames of the two tones, handed over in pieces of `piece` frames.
std::vector<Bytes> encodeTones(AACEncoder& encoder, std::size_t total, std::size_t piece) {
  std::vector<Bytes> packets;
  // The last piece is cut to what remains: 20780 frames in pieces of 1000 make 21 calls, the last
  // with 780. Passing `at` on lets each piece continue the tone where the previous one stopped.
  // `piece` must not be zero, or the loop never ends. Nothing flushes the encoder, so frames it
  // still holds are missing from the result.
  for (std::size_t at = 0; at < total; at += piece) {
    auto ready = encoder.encode(twoTones(std::min(piece, total - at), at));
    packets.insert(packets.end(), ready.begin(), ready.end());
  }
  return packets;
}

TEST(ZelvoAudio, DescribesTheLinkFormats) {
  EXPECT_EQ(ZelvoAudio::pcmFormat, (ZelvoAudio::PcmFormat{48000.0, 2, 32, true, false}));
  EXPECT_EQ(ZelvoAudio::aacFormat, (ZelvoAudio::StreamDescription{48000.0, 0x61616320, 0, 0, 1024, 0, 2, 0, 0}));
  EXPECT_TRUE(ZelvoAudio::isPcmFormat(twoTones(10)));
}

TEST(AACCoding, ATwoToneSignalSurvivesEncodingAndDecoding) {
  auto encoder = AACEncoder::create();
  auto decoder = AACDecoder::create();
  ASSERT_TRUE(encoder && decoder);

  const auto packets = encodeTones(*encoder, 48000, 480);  // one second in 10 ms pieces
  // 48000 frames hold 46 full packets of 1024. Forty already decode to 40960 frames, enough for
  // the spans below, which reach frame 28096.
  ASSERT_GE(packets.size(), 40u);
  PcmBuffer decoded;
  decoded.channels.resize(2);
  for (const Bytes& packet : packets) {
    EXPECT_FALSE(packet.empty());
    auto pcm = decoder->decode(packet);
    ASSERT_TRUE(pcm);
    EXPECT_TRUE(ZelvoAudio::isPcmFormat(*pcm));
    EXPECT_EQ(pcm->frameCount(), 1024u);
    for (int c = 0; c < 2; ++c) {
      decoded.channels[c].insert(decoded.channels[c].end(), pcm->channels[c].begin(), pcm->channels[c].end());
    }
  }
  // Past the codec's start-up, half a second of steady tone.
  const std::span<const float> left(decoded.channels[0].data() + 4096, 24000);
  const std::span<const float> right(decoded.channels[1].data() + 4096, 24000);
  // A frequency that could not be measured becomes 0 and fails the check.
  EXPECT_NEAR(testing::frequencyOf(left).value_or(0), 440.0, 2.0);
  EXPECT_NEAR(testing::frequencyOf(right).value_or(0), 880.0, 3.0);
  // A sine's RMS is its peak over the square root of two: about 0.354 here and 0.177 on the right,
  // each allowed to be off by about a tenth.
  EXPECT_NEAR(testing::rms(left), 0.5 / std::sqrt(2.0), 0.035);
  EXPECT_NEAR(testing::rms(right), 0.25 / std::sqrt(2.0), 0.018);
}

TEST(AACEncoder, ReturnsEveryReadyPacketWhateverTheBufferSizes) {
  constexpr std::size_t total = 20 * 1024 + 300;
  auto whole = AACEncoder::create();
  ASSERT_TRUE(whole);
  const auto reference = whole->encode(twoTones(total));
  // One call that completes far more than 8 packets returns them all.
  EXPECT_GE(reference.size(), 18u);
  // 20780 frames fill 20 packets and leave 300 over; the lower bound allows for two packets not
  // yet handed out.
  EXPECT_LE(reference.size(), 20u);

  for (std::size_t piece : {1000u, 480u, 1024u, 7u}) {
    auto encoder = AACEncoder::create();
    ASSERT_TRUE(encoder);
    // Samples short of a packet are kept for later calls, never dropped.
    EXPECT_EQ(encodeTones(*encoder, total, piece), reference) << "pieces of " << piece;
  }
}

// Each foreign buffer differs in one respect: channel count, sample rate, or channels of unequal
// length. Matching the undisturbed encoder shows that none of their samples entered the stream.
TEST(AACEncoder, IgnoresBuffersInAnotherFormat) {
  PcmBuffer mono = twoTones(1024);
  mono.channels.pop_back();
  PcmBuffer otherRate = twoTones(1024);
  otherRate.sampleRate = 44100;
  PcmBuffer ragged = twoTones(1024);
  ragged.channels[1].pop_back();

  auto reference = AACEncoder::create();
  auto encoder = AACEncoder::create();
  ASSERT_TRUE(reference && encoder);
  std::vector<Bytes> expected;
  std::vector<Bytes> got;
  for (std::size_t i = 0; i < 6; ++i) {
    for (const PcmBuffer* foreign : {&mono, &otherRate, &ragged}) {
      EXPECT_TRUE(encoder->encode(*foreign).empty());
    }
    auto a = reference->encode(twoTones(1024, i * 1024));
    auto b = encoder->encode(twoTones(1024, i * 1024));
    expected.insert(expected.end(), a.begin(), a.end());
    got.insert(got.end(), b.begin(), b.end());
  }
  // Without this, two encoders that both returned nothing would pass as equal.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(got, expected);
}

TEST(AACDecoder, AnEmptyPacketGivesNothingAndDoesNotEndTheStream) {
  auto encoder = AACEncoder::create();
  ASSERT_TRUE(encoder);
  const auto packets = encodeTones(*encoder, 10 * 1024, 1024);
  ASSERT_GE(packets.size(), 8u);

  auto plain = AACDecoder::create();
  auto interrupted = AACDecoder::create();
  ASSERT_TRUE(plain && interrupted);
  for (const Bytes& packet : packets) {
    // An empty packet goes in before each real one, so a change to the decoder's state would show
    // in the samples compared below.
    EXPECT_FALSE(interrupted->decode({}));
    auto expected = plain->decode(packet);
    auto got = interrupted->decode(packet);
    ASSERT_TRUE(expected && got);
    EXPECT_EQ(got->channels, expected->channels);
  }
}

TEST(AACDecoder, SurvivesDamagedPacketsAndGoesOn) {
  auto encoder = AACEncoder::create();
  auto decoder = AACDecoder::create();
  ASSERT_TRUE(encoder && decoder);
  const auto packets = encodeTones(*encoder, 6 * 1024, 1024);
  ASSERT_GE(packets.size(), 4u);

  // The fixed seed gives the same noise on every run.
  std::mt19937 random(7);
  std::vector<Bytes> damaged;
  for (std::size_t size : {1u, 2u, 7u, 100u, 700u, 5000u}) {
    Bytes noise(size);
    for (auto& byte : noise) {
      byte = static_cast<std::uint8_t>(random());
    }
    damaged.push_back(noise);
  }
  damaged.emplace_back(packets[2].begin(), packets[2].begin() + packets[2].size() / 2);  // truncated
  damaged.push_back(Bytes(300, 0xff));

  for (const Bytes& packet : damaged) {
    // Damaged input may give nothing or some PCM; only the format of what comes back is checked.
    if (auto pcm = decoder->decode(packet)) {
      EXPECT_TRUE(ZelvoAudio::isPcmFormat(*pcm));
    }
  }
  // The same decoder must then return a full frame for each good packet; the samples themselves
  // are not compared.
  for (const Bytes& packet : packets) {
    auto pcm = decoder->decode(packet);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->frameCount(), 1024u);
  }
}

}  // namespace
}  // namespace zelvo
