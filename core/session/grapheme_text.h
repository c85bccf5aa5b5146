#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text measured in user-perceived characters (extended grapheme clusters) of
// UTF-8 strings. Malformed UTF-8 is tolerated: each bad byte sequence counts
// as one character and is kept as it is. Pure functions, safe on any thread.
namespace zelvo::GraphemeText {

// The characters of the text, in order, each as its own UTF-8 string.
std::vector<std::string_view> characters(std::string_view text);

std::size_t count(std::string_view text);

// The characters that start at `from`, which must be a character boundary
// of the text (the break rules still see what comes before it), at most
// `limit` of them. Costs what it returns.
std::vector<std::string_view> charactersFrom(std::string_view text, std::size_t from, std::size_t limit = SIZE_MAX);

// The last character boundary before byte `offset` (0 when there is none),
// found from `offset` backwards.
std::size_t boundaryBefore(std::string_view text, std::size_t offset);

// The first `limit` characters (the whole text when it has fewer).
std::string_view prefix(std::string_view text, std::size_t limit);

// The last `limit` characters (the whole text when it has fewer).
std::string_view suffix(std::string_view text, std::size_t limit);

// The longest run of whole characters from the start that fits in
// `maxBytes` bytes.
std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes);

// The first `limit` code points (a malformed byte sequence counts as one).
std::string_view leadingCodePoints(std::string_view text, std::size_t limit);

// The most code points that any one character of the text holds (0 for an
// empty text).
std::size_t heaviestCharacter(std::string_view text);

// Whether two texts are canonically equivalent (equal after canonical
// decomposition), so that "é" precomposed equals "e" + U+0301.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace zelvo::GraphemeText
