/*
 * Checks by table which held modifiers let the chord through and which desktop lies next to the
 * current one. A refused step is an empty optional, so both edges of the row of desktops stop
 * instead of wrapping round.
 */
#include "core/session/space_chord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {
namespace {

TEST(SpaceChordTest, RefusesShiftOptionCommandAndFnButNotControl) {
  struct Case {
    Modifiers held;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {Modifiers{}, true},
      {Modifiers::control, true},
      {Modifiers::shift, false},
      {Modifiers::option, false},
      {Modifiers::command, false},
      {Modifiers::function, false},
      {Modifiers{Modifiers::control, Modifiers::shift}, false},
      {Modifiers{Modifiers::control, Modifiers::function}, false},
      // Bits without a name are no modifier key the client can hold.
      {Modifiers(std::uint8_t{32 | 64 | 128}), true},
      {Modifiers(std::uint8_t{0xFF}), false},
  };
  for (const Case& c : cases) {
    // The cast prints a number, where an 8-bit value would stream as a character.
    EXPECT_EQ(SpaceChord::allows(c.held), c.allowed) << "held=" << int(c.held.rawValue());
  }
}

TEST(SpaceChordTest, NeighbourStopsAtTheEdges) {
  struct Case {
    SpaceDirection direction;
    std::uint32_t current;
    std::uint32_t count;
    std::optional<std::uint32_t> target;
  };
  // Desktops count from 0, so of 4 the last is 3 and has nothing to its right. At UINT32_MAX a
  // careless current + 1 would wrap to 0 and look like a valid desktop. A current past the count,
  // such as 7 of 4, has no neighbour on the left either.
  const std::vector<Case> cases = {
      {SpaceDirection::right, 0, 4, 1u},
      {SpaceDirection::right, 2, 4, 3u},
      {SpaceDirection::right, 3, 4, std::nullopt},
      {SpaceDirection::left, 3, 4, 2u},
      {SpaceDirection::left, 1, 4, 0u},
      {SpaceDirection::left, 0, 4, std::nullopt},
      {SpaceDirection::right, 0, 1, std::nullopt},
      {SpaceDirection::left, 0, 0, std::nullopt},
      // A window manager that reports a current desktop past its count.
      {SpaceDirection::left, 7, 4, std::nullopt},
      {SpaceDirection::right, UINT32_MAX, UINT32_MAX, std::nullopt},
      {SpaceDirection::right, UINT32_MAX - 1, UINT32_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpaceChord::neighbour(c.direction, c.current, c.count), c.target)
        << toString(c.direction) << " from " << c.current << " of " << c.count;
  }
}

}  // namespace
}  // namespace zelvo
