#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo::bench {

// A 32-bit millisecond time code painted as large squares in the top left
// corner of the screen: one row of 32 squares holds the value (white = 1,
// most significant bit first), the row below its complement, so that a
// picture caught half-painted does not pass for a time. Squares are large
// enough to survive scaling to 3/4 and lossy coding.
class TimeStamp {
public:
  static constexpr int square = 32;  // screen pixels
  static constexpr int bits = 32;
  static constexpr int left = 16;
  static constexpr int top = 16;
  static constexpr int width = square * bits;
  static constexpr int height = square * 2;

  struct Square {
    int x = 0;
    int y = 0;
    bool white = false;
  };

  // The squares to paint for `value`, in screen pixels.
  static std::vector<Square> squares(std::uint32_t value);

  // The value in an 8-bit luma picture of width x height that shows a screen
  // of screenWidth x screenHeight scaled to it; nothing when the rows do not
  // agree or the picture is too small.
  static std::optional<std::uint32_t> read(const std::uint8_t* luma, std::size_t stride, int width, int height,
                                           int screenWidth, int screenHeight);
};

}  // namespace zelvo::bench
