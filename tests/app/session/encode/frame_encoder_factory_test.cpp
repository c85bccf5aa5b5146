/*
 * Checks that the factory returns an encoder of the requested codec, or null when HEVC cannot take
 * the size. The 8x8 size appears in both tests: JPEG accepts it, HEVC does not.
 */
#include "app/session/encode/frame_encoder_factory.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(FrameEncoderFactory, MakesTheRequestedCodec) {
  const struct {
    VideoCodec codec;
    PixelSize size;
  } cases[] = {
      {VideoCodec::hevc, {640, 360}},
      {VideoCodec::jpeg, {640, 360}},
      {VideoCodec::jpeg, {8, 8}},
  };
  for (const auto& c : cases) {
    auto encoder = makeFrameEncoder(c.codec, c.size, 8'000'000);
    // Fatal, because the lines below dereference the encoder.
    ASSERT_NE(encoder, nullptr) << toString(c.codec);
    EXPECT_EQ(encoder->codec(), c.codec);
    encoder->invalidate();
  }
}

TEST(FrameEncoderFactory, TooSmallForHEVCGivesNothing) {
  // The pipeline then falls back to JPEG.
  EXPECT_EQ(makeFrameEncoder(VideoCodec::hevc, {8, 8}, 8'000'000), nullptr);
}

}  // namespace
}  // namespace zelvo
