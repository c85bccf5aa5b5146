#include "app/host/display/phone_display_size.h"

#include <algorithm>

namespace zelvo {

PhoneDisplaySize phoneDisplaySize(double aspect) {
  // Written so that NaN takes the default width too.
  const double width = aspect >= phoneDisplayMinAspect ? std::min(aspect, phoneDisplayMaxAspect) * phoneDisplayHeight
                                                       : phoneDisplayDefaultWidth;
  const int truncated = static_cast<int>(width);
  return {truncated - truncated % 2, phoneDisplayHeight};
}

std::string phoneDisplayName(const std::optional<std::string>& deviceName) {
  return deviceName.value_or("iPhone") + " display";
}

std::uint32_t replacementDisplay(std::uint32_t virtualID, std::uint32_t mainID,
                                 const std::vector<std::uint32_t>& online) {
  if (mainID != virtualID) {
    return mainID;
  }
  auto other = std::find_if(online.begin(), online.end(), [&](std::uint32_t id) { return id != virtualID; });
  return other != online.end() ? *other : virtualID;
}

}  // namespace zelvo
