#pragma once

#include "core/session/media_types.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace zelvo::testing {

// A colourful picture with smooth gradients and flat blocks, shifted by
// `frame` so that consecutive pictures differ a little, as screen content does.
inline std::shared_ptr<PixelBuffer> makeTestPicture(int width, int height, int frame = 0) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->row(y);
    for (int x = 0; x < width; ++x) {
      const int sx = x + frame * 2;
      auto* pixel = row + x * 4;
      pixel[0] = static_cast<std::uint8_t>((sx * 255) / (width + 64));              // blue
      pixel[1] = static_cast<std::uint8_t>((y * 255) / height);                     // green
      pixel[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((sx + y) / 40.0));  // red
      pixel[3] = 0xEE;
      // Flat saturated blocks show a wrong colour matrix plainly.
      const int block = (sx / 64 + y / 64) % 5;
      if ((x / 32) % 4 == 1 && (y / 32) % 3 == 1) {
        const std::uint8_t colours[5][3] = {{0, 0, 230}, {0, 200, 0}, {220, 0, 0}, {240, 240, 240}, {20, 20, 20}};
        pixel[0] = colours[block][0];
        pixel[1] = colours[block][1];
        pixel[2] = colours[block][2];
      }
    }
  }
  return picture;
}

// Peak signal-to-noise ratio in dB over the B, G and R bytes of two BGRX
// pictures of the same size (rows `stride` bytes apart in each).
inline double psnrBgrx(const std::uint8_t* a, std::size_t strideA, const std::uint8_t* b, std::size_t strideB,
                       int width, int height) {
  double squared = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = double(a[y * strideA + x * 4 + c]) - double(b[y * strideB + x * 4 + c]);
        squared += d * d;
      }
    }
  }
  const double mse = squared / (double(width) * height * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace zelvo::testing
