#pragma once

namespace zelvo {

// Plain geometry of the client's view: points and sizes of doubles.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace zelvo
