#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// The rules for the client's virtual display, as plain values.
struct PhoneDisplaySize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PhoneDisplaySize&, const PhoneDisplaySize&) = default;
};

inline constexpr int phoneDisplayHeight = 640;
inline constexpr int phoneDisplayDefaultWidth = 832;
inline constexpr double phoneDisplayMinAspect = 1.3;
inline constexpr double phoneDisplayMaxAspect = 2.2;

// Shaped like the client's screen: height 640; width min(aspect, 2.2) x 640
// when aspect >= 1.3, else 832 (zero, negative and NaN included), truncated
// and rounded down to an even number; always 832 to 1408.
PhoneDisplaySize phoneDisplaySize(double aspect);

// The device's name, or "iPhone" without one, followed by " display".
std::string phoneDisplayName(const std::optional<std::string>& deviceName);

// What to share instead of the virtual display being removed: the main
// display; when that is the virtual one, the first other online display;
// the virtual one itself when there is no other.
std::uint32_t replacementDisplay(std::uint32_t virtualID, std::uint32_t mainID,
                                 const std::vector<std::uint32_t>& online);

}  // namespace zelvo
