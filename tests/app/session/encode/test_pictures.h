#pragma once

#include "core/session/media_types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// Red, green, blue and white quadrants, as BGRX bytes: flat areas survive
// scaling and compression, so their centres show where the picture went.
inline constexpr std::uint8_t quadrantColours[4][3] = {{0, 0, 220}, {0, 200, 0}, {210, 0, 0}, {240, 240, 240}};

inline std::shared_ptr<PixelBuffer> makeQuadrantPicture(int width, int height) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto& colour = quadrantColours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      std::uint8_t* pixel = picture->row(y) + x * 4;
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
      pixel[3] = 0;
    }
  }
  return picture;
}

// The largest difference of any channel between each quadrant's centre in a
// BGRX picture and that quadrant's colour.
inline int quadrantError(const std::uint8_t* bgrx, std::size_t stride, int width, int height) {
  int worst = 0;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const int x = (quadrant % 2 == 0 ? 1 : 3) * width / 4;
    const int y = (quadrant < 2 ? 1 : 3) * height / 4;
    const std::uint8_t* pixel = bgrx + stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4;
    for (int c = 0; c < 3; ++c) {
      worst = std::max(worst, std::abs(int(pixel[c]) - int(quadrantColours[quadrant][c])));
    }
  }
  return worst;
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
