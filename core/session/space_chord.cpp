#include "core/session/space_chord.h"

namespace zelvo::SpaceChord {

bool allows(Modifiers held) {
  return held.isDisjoint(Modifiers{Modifiers::shift, Modifiers::option, Modifiers::command, Modifiers::function});
}

std::optional<std::uint32_t> neighbour(SpaceDirection direction, std::uint32_t current, std::uint32_t count) {
  if (current >= count) {
    return std::nullopt;
  }
  switch (direction) {
    case SpaceDirection::left:
      if (current == 0) {
        return std::nullopt;
      }
      return current - 1;
    case SpaceDirection::right:
      if (current + 1 >= count) {
        return std::nullopt;
      }
      return current + 1;
  }
  return std::nullopt;
}

}  // namespace zelvo::SpaceChord
