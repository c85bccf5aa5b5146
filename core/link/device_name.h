#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace zelvo {

// A device's name as the host keeps, shows and logs it: at most this many
// user-perceived characters (grapheme clusters)...
inline constexpr std::size_t kDeviceNameLimit = 64;
// ... and at most this many UTF-8 bytes: room for 64 characters of one code
// point each, while a cluster of endless combining marks cannot make a name
// of a megabyte (which the trust file could not hold).
inline constexpr std::size_t kDeviceNameByteLimit = 256;

// The first `count` user-perceived characters of UTF-8 text, and fewer when
// they would take more than `maxBytes` bytes; shorter text is kept whole. The
// cut never falls inside a character. Invalid UTF-8 sequences become U+FFFD.
// Pure; any thread.
std::string firstCharacters(std::string_view text, std::size_t count,
                            std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// What a device is called when its name holds nothing to show.
inline constexpr std::string_view kUnnamedDevice = "Device";

// A name received from a peer, made safe to store, show and log:
// bidirectional formatting characters (embeddings, overrides, isolates,
// marks) are removed, each run of control characters (C0, C1, line and
// paragraph separators) becomes one space, invalid UTF-8 becomes U+FFFD,
// white space is trimmed from both ends and the result is cut to
// kDeviceNameLimit characters and kDeviceNameByteLimit bytes. A name left empty is kUnnamedDevice, so that
// no view shows a blank. Pure; any thread.
std::string cleanDeviceName(std::string_view received);

// A name set inside a line of other text ("<name> connected"): wrapped in
// FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE, so that a right-to-left
// name neither reorders the words around it nor turns the direction of the
// whole line. A cleaned name holds no isolate of its own, so the pair always
// matches. Pure; any thread.
std::string isolatedName(std::string_view name);

}  // namespace zelvo
