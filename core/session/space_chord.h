#pragma once

#include "core/protocol/modifiers.h"
#include "core/protocol/vocabulary.h"

#include <cstdint>
#include <optional>

// The rules of a Space (desktop) switch, apart from how it is carried out.
// Pure functions, callable from any thread.
namespace zelvo::SpaceChord {

// Shift, Option, Command or Fn held by the client would turn the switch
// into another shortcut, so it is refused; Control alone (or nothing) is
// fine.
bool allows(Modifiers held);

// The desktop beside `current` on the given side, among `count` desktops
// numbered from 0 left to right; nothing at an edge or when `current` is
// not one of them.
std::optional<std::uint32_t> neighbour(SpaceDirection direction, std::uint32_t current, std::uint32_t count);

}  // namespace zelvo::SpaceChord
