#include "app/host/display/display_selection.h"

#include <algorithm>

namespace zelvo {

std::optional<std::uint32_t> DisplaySelection::repair(const std::vector<DisplayInfo>& displays, std::uint32_t selected,
                                                      std::uint32_t mainDisplayID) {
  auto listed = [&displays](std::uint32_t id) {
    return std::any_of(displays.begin(), displays.end(), [id](const DisplayInfo& d) { return d.id == id; });
  };
  if (displays.empty() || listed(selected)) {
    return std::nullopt;
  }
  return listed(mainDisplayID) ? mainDisplayID : displays.front().id;
}

std::uint32_t DisplaySelection::replacementFor(std::uint32_t gone, std::uint32_t mainDisplayID,
                                               const std::vector<std::uint32_t>& onlineDisplayIDs) {
  if (gone != mainDisplayID) {
    return mainDisplayID;
  }
  const auto other =
      std::find_if(onlineDisplayIDs.begin(), onlineDisplayIDs.end(), [gone](std::uint32_t id) { return id != gone; });
  return other == onlineDisplayIDs.end() ? gone : *other;
}

}  // namespace zelvo
