#pragma once

#include "core/protocol/display_info.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

// Which display to share when the shared one goes away. Plain functions of
// the lists they are given; the host controller calls them on the main
// thread.
struct DisplaySelection {
  // After a refresh: the display to select instead of `selected`, or nothing
  // when `selected` is listed or the list is empty. The main display when it
  // is listed, else the first one.
  static std::optional<std::uint32_t> repair(const std::vector<DisplayInfo>& displays, std::uint32_t selected,
                                             std::uint32_t mainDisplayID);

  // After capture of `gone` stopped because the display went offline: the
  // main display, or when `gone` was the main display, the first other
  // online display (`gone` itself when there is none).
  static std::uint32_t replacementFor(std::uint32_t gone, std::uint32_t mainDisplayID,
                                      const std::vector<std::uint32_t>& onlineDisplayIDs);
};

}  // namespace zelvo
