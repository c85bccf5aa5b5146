#include "app/host/display/display_selection.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

std::vector<DisplayInfo> listOf(std::vector<std::uint32_t> ids) {
  std::vector<DisplayInfo> displays;
  for (auto id : ids) {
    DisplayInfo info;
    info.id = id;
    info.name = "Display " + std::to_string(id);
    displays.push_back(info);
  }
  return displays;
}

struct RepairCase {
  const char* name;
  std::vector<std::uint32_t> listed;
  std::uint32_t selected;
  std::uint32_t mainID;
  std::optional<std::uint32_t> replacement;
};

TEST(DisplaySelectionTest, RepairMovesOnlyAMissingSelection) {
  const RepairCase cases[] = {
      {"selection listed", {1, 2, 3}, 2, 1, std::nullopt},
      {"empty list keeps the selection", {}, 2, 1, std::nullopt},
      {"missing: the main display", {3, 1}, 2, 1, 1u},
      {"missing, main not listed: the first", {3, 4}, 2, 1, 3u},
      {"selection was the main display, gone", {5, 6}, 1, 1, 5u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplaySelection::repair(listOf(c.listed), c.selected, c.mainID), c.replacement);
  }
}

struct ReplacementCase {
  const char* name;
  std::uint32_t gone;
  std::uint32_t mainID;
  std::vector<std::uint32_t> online;
  std::uint32_t replacement;
};

TEST(DisplaySelectionTest, CaptureLossReplacement) {
  const ReplacementCase cases[] = {
      {"another display gone: the main one", 2, 1, {1}, 1}, {"main gone: the first other online", 1, 1, {1, 4, 5}, 4},
      {"main gone, listed later", 1, 1, {6, 1}, 6},         {"main gone, nothing else online", 1, 1, {1}, 1},
      {"main gone, nothing online", 1, 1, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplaySelection::replacementFor(c.gone, c.mainID, c.online), c.replacement);
  }
}

}  // namespace
}  // namespace zelvo
