/*
 * Encodes generated pictures with the JPEG encoder and decodes the output with TurboJPEG to
 * compare size, subsampling and colours. A local encode helper turns the completion callback into
 * a plain result that also tells how often and when the callback ran. The remaining tests cover
 * the config sent with the first picture, scaling, timestamps, a missing picture and a compressor
 * that fails to start.
 */
#include "app/session/encode/jpeg_encoder_turbo.h"

#include "tests/app/session/encode/test_pictures.h"
#include "tests/support/captured_log.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <memory>
#include <vector>

namespace zelvo {
namespace {

using testing::makeTestPicture;
using testing::psnrBgrx;

struct Decoded {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  std::vector<std::uint8_t> bgrx;
};

std::optional<Decoded> decodeJpeg(const std::vector<std::uint8_t>& jpeg) {
  // The handle is released by tjDestroy on every return path, including the early ones for data
  // that does not decode.
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  Decoded out;
  int colourspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &out.width, &out.height, &out.subsampling,
                          &colourspace) != 0) {
    return std::nullopt;
  }
  out.bgrx.resize(std::size_t(out.width) * out.height * 4);
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), out.bgrx.data(), out.width, out.width * 4, out.height,
                    TJPF_BGRX, 0) != 0) {
    return std::nullopt;
  }
  return out;
}

// Runs encode and reports what the completion got, and whether it ran before
// encode returned.
struct Result {
  int calls = 0;
  bool synchronous = false;
  std::optional<EncodedFrame> frame;
};

Result encode(JPEGEncoder& encoder, PixelBufferRef picture, MediaTime pts, bool forceKeyframe = false) {
  Result result;
  bool returned = false;
  // The callback writes to locals of this function by reference, so it must not run after encode
  // here has returned. The returned flag is set only after the encoder's call, so a callback that
  // runs inside it sees false and records the call as synchronous.
  encoder.encode(std::move(picture), pts, forceKeyframe, [&](std::optional<EncodedFrame> frame) {
    ++result.calls;
    result.synchronous = !returned;
    result.frame = std::move(frame);
  });
  returned = true;
  return result;
}

TEST(JPEGEncoder, EveryPictureIsAKeyframeThatDecodesCloseToTheInput) {
  constexpr int width = 320;
  constexpr int height = 200;
  auto encoder = JPEGEncoder::create(PixelSize{width, height});
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->codec(), VideoCodec::jpeg);
  for (int i = 0; i < 3; ++i) {
    auto picture = makeTestPicture(width, height, i);
    // Only the last of the three pictures asks for a keyframe, yet all three must be marked as
    // one.
    const Result result = encode(*encoder, picture, std::chrono::milliseconds(10 * i), i == 2);
    ASSERT_EQ(result.calls, 1);
    EXPECT_TRUE(result.synchronous);
    ASSERT_TRUE(result.frame);
    EXPECT_TRUE(result.frame->isKeyframe);
    auto decoded = decodeJpeg(result.frame->data);
    ASSERT_TRUE(decoded) << "picture " << i;
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_EQ(decoded->subsampling, TJSAMP_420);
    // JPEG is lossy, so the pixels are compared by signal-to-noise ratio with a floor of 30 dB
    // instead of byte by byte.
    EXPECT_GE(psnrBgrx(picture->data(), picture->stride(), decoded->bgrx.data(), std::size_t(width) * 4, width, height),
              30.0)
        << "picture " << i;
  }
}

TEST(JPEGEncoder, OnlyTheFirstPictureCarriesTheEncoderSize) {
  // The configured size, truncated to integers, not the picture's own.
  auto encoder = JPEGEncoder::create(PixelSize{640.9, 360.2});
  ASSERT_NE(encoder, nullptr);
  auto picture = makeTestPicture(64, 48);
  const Result first = encode(*encoder, picture, std::chrono::seconds(1));
  ASSERT_TRUE(first.frame && first.frame->config);
  EXPECT_EQ(first.frame->config->width, 640);
  EXPECT_EQ(first.frame->config->height, 360);
  EXPECT_TRUE(first.frame->config->parameterSets.empty());

  encoder->invalidate();  // changes nothing for this encoder
  for (int i = 0; i < 2; ++i) {
    const Result later = encode(*encoder, picture, std::chrono::seconds(2 + i));
    ASSERT_TRUE(later.frame);
    EXPECT_FALSE(later.frame->config);
  }

  // The config is sent once per encoder, not once per process: a second encoder sends its own with
  // its first picture.
  auto another = JPEGEncoder::create(PixelSize{64, 48});
  ASSERT_NE(another, nullptr);
  const Result again = encode(*another, picture, std::chrono::seconds(1));
  ASSERT_TRUE(again.frame && again.frame->config);
  EXPECT_EQ(again.frame->config->width, 64);
}

TEST(JPEGEncoder, PicturesOfAnotherSizeAreScaledToTheEncodersSize) {
  auto encoder = JPEGEncoder::create(PixelSize{320, 180});
  ASSERT_NE(encoder, nullptr);
  // The inputs cover scaling down, scaling up and no scaling, all at the encoder's 16:9 shape.
  for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{160, 90}, std::pair{320, 180}}) {
    const Result result = encode(*encoder, testing::makeQuadrantPicture(width, height), std::chrono::seconds(1));
    ASSERT_TRUE(result.frame) << width << "x" << height;
    auto decoded = decodeJpeg(result.frame->data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 320);
    EXPECT_EQ(decoded->height, 180);
    // Only the quadrant centres are compared, at x 80 and 240 and y 45 and 135, far from the edges
    // that scaling blurs. Each channel may be off by up to 16.
    EXPECT_LE(testing::quadrantError(decoded->bgrx.data(), std::size_t(320) * 4, 320, 180), 16)
        << width << "x" << height;
  }
}

TEST(JPEGEncoder, PresentationTimesBecomeWholeMicrosecondsAndNeverNegative) {
  struct Case {
    MediaTime pts;
    std::uint64_t micros;
  };
  // Fractions of a microsecond are cut off, not rounded: 7999 ns becomes 7. Times below zero
  // become 0, since the unsigned field would otherwise wrap to a huge value.
  const Case cases[] = {
      {std::chrono::milliseconds(1500), 1'500'000},
      {std::chrono::nanoseconds(7'999), 7},
      {std::chrono::nanoseconds(-1), 0},
      {std::chrono::hours(-1), 0},
  };
  auto encoder = JPEGEncoder::create(PixelSize{16, 16});
  ASSERT_NE(encoder, nullptr);
  auto picture = makeTestPicture(16, 16);
  for (const Case& c : cases) {
    const Result result = encode(*encoder, picture, c.pts);
    ASSERT_TRUE(result.frame);
    EXPECT_EQ(result.frame->ptsMicros, c.micros) << c.pts.count() << " ns";
  }
}

TEST(JPEGEncoder, NoPictureCompletesOnceWithNothingAndKeepsTheConfigForLater) {
  auto encoder = JPEGEncoder::create(PixelSize{16, 16});
  ASSERT_NE(encoder, nullptr);
  // A null picture still has to run the completion, exactly once, and must not use up the config
  // that goes with the first real frame.
  const Result none = encode(*encoder, nullptr, std::chrono::seconds(1));
  EXPECT_EQ(none.calls, 1);
  EXPECT_FALSE(none.frame);
  const Result first = encode(*encoder, makeTestPicture(16, 16), std::chrono::seconds(2));
  ASSERT_TRUE(first.frame);
  EXPECT_TRUE(first.frame->config);
}

TEST(JPEGEncoder, ACompressorThatDoesNotStartGivesNoEncoderAndALoggedReason) {
  CapturedLog log;
  // The function passed in stands for the one that starts the compressor, and its null result
  // makes the start fail. The log is matched only up to the colon, so the reason itself may vary.
  EXPECT_EQ(JPEGEncoder::create(PixelSize{320, 200}, []() -> void* { return nullptr; }), nullptr);
  EXPECT_NE(log.text().find("[Zelvo] JPEG encoder unavailable at 320x200: "), std::string::npos) << log.text();
}

}  // namespace
}  // namespace zelvo
