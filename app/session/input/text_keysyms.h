#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelvo {

// The X keysym that types one Unicode code point: Return for line feed and
// carriage return, Tab for tab, nothing for the other control characters,
// the Latin-1 keysym for Latin-1 characters and the Unicode keysym
// (0x01000000 + code point) for the rest.
std::optional<std::uint32_t> keysymForCodePoint(char32_t codePoint);

// The keysyms that type a UTF-8 text, in order. A carriage return followed
// by a line feed is one line break, typed as one Return; malformed bytes and
// control characters are skipped.
std::vector<std::uint32_t> keysymsForText(std::string_view text);

}  // namespace zelvo
