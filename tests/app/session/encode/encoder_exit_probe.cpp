// Lets go of an HEVC encoder as it returns from main(), as a host does whose
// last session ends as it quits: opens one, encodes a few pictures, prints
// "encoded <pictures> <backend>", and once the encoder's close has ended,
// "closed". Exits 2 when no encoder opens.
#include "app/session/encode/hevc_encoder_ffmpeg.h"
#include "tests/app/session/encode/test_pictures.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr int width = 1280;
constexpr int height = 720;
constexpr int pictures = 4;

void printLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  auto encoder = zelvo::HEVCEncoder::create(8'000'000, width, height);
  if (!encoder) {
    return 2;
  }
  // The last picture is not a keyframe, so the close encodes one more.
  int encoded = 0;
  for (int index = 0; index < pictures; ++index) {
    std::promise<bool> done;
    encoder->encode(zelvo::testing::makeTestPicture(width, height, index), index * 33ms, false,
                    [&done](std::optional<zelvo::EncodedFrame> frame) { done.set_value(frame.has_value()); });
    encoded += done.get_future().get() ? 1 : 0;
  }
  printLine("encoded " + std::to_string(encoded) + " " + encoder->backend());
  encoder->onEnded = [] { printLine("closed"); };
  encoder.reset();
  return 0;
}
