#include "bench/e2e/time_stamp.h"

namespace zelvo::bench {

std::vector<TimeStamp::Square> TimeStamp::squares(std::uint32_t value) {
  std::vector<Square> result;
  result.reserve(2 * bits);
  for (int bit = 0; bit < bits; ++bit) {
    const bool one = ((value >> (bits - 1 - bit)) & 1U) != 0;
    const int x = left + bit * square;
    result.push_back(Square{x, top, one});
    result.push_back(Square{x, top + square, !one});
  }
  return result;
}

std::optional<std::uint32_t> TimeStamp::read(const std::uint8_t* luma, std::size_t stride, int pictureWidth,
                                             int pictureHeight, int screenWidth, int screenHeight) {
  if (luma == nullptr || screenWidth <= 0 || screenHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0) {
    return std::nullopt;
  }
  const double sx = static_cast<double>(pictureWidth) / screenWidth;
  const double sy = static_cast<double>(pictureHeight) / screenHeight;
  if ((left + width) * sx > pictureWidth || (top + height) * sy > pictureHeight) {
    return std::nullopt;
  }
  // The mean of the middle quarter of a square: its edges blur when scaled
  // and coded.
  const auto level = [&](int screenX, int screenY) {
    const int x0 = static_cast<int>((screenX + square * 3 / 8) * sx);
    const int x1 = static_cast<int>((screenX + square * 5 / 8) * sx);
    const int y0 = static_cast<int>((screenY + square * 3 / 8) * sy);
    const int y1 = static_cast<int>((screenY + square * 5 / 8) * sy);
    unsigned sum = 0;
    unsigned count = 0;
    for (int y = y0; y <= y1; ++y) {
      const std::uint8_t* row = luma + static_cast<std::size_t>(y) * stride;
      for (int x = x0; x <= x1; ++x) {
        sum += row[x];
        ++count;
      }
    }
    return sum / count;
  };
  std::uint32_t value = 0;
  for (int bit = 0; bit < bits; ++bit) {
    const int x = left + bit * square;
    const bool one = level(x, top) >= 128;
    const bool inverse = level(x, top + square) >= 128;
    if (one == inverse) {
      return std::nullopt;
    }
    value = (value << 1) | (one ? 1U : 0U);
  }
  return value;
}

}  // namespace zelvo::bench
