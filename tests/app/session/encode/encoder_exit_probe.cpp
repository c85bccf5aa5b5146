// Lets go of an HEVC encoder as it returns from main(), as a host does whose
// last session ends as it quits: opens one, asks it for a few pictures and
// lets go of it at once, while libx265's threads still work on them (those
// not begun are dropped). Prints "closed" once the encoder's close has ended.
// Exits 2 when no encoder opens.
#include "app/session/encode/hevc_encoder_ffmpeg.h"
#include "tests/app/session/encode/test_pictures.h"

#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int pictures = 6;

}  // namespace

int main() {
  auto encoder = zelvo::HEVCEncoder::create(8'000'000, width, height);
  if (!encoder) {
    return 2;
  }
  for (int index = 0; index < pictures; ++index) {
    encoder->encode(zelvo::testing::makeTestPicture(width, height, index), index * 33ms, false,
                    [](std::optional<zelvo::EncodedFrame>) {});
  }
  encoder->onEnded = [] {
    std::fputs("closed\n", stdout);
    std::fflush(stdout);
  };
  encoder.reset();
  return 0;
}
