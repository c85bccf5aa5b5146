/*
 * Reads the keysym descriptions of a run of neighbouring keys through the X keyboard extension and
 * writes them back in one request. Each key is kept as the raw bytes of its wire entry, so keys
 * that nobody changes go back exactly as they came. Replacement entries are built in the same
 * layout, and enable() has to succeed on the connection before the other requests are used.
 */
#include "app/session/input/xkb_key_range.h"

#include "app/session/x11/x11_connection.h"

// The header names a field after a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstring>

namespace zelvo {
namespace {

// A key's description on the wire: four key type indices, the groups, the
// levels per group, the number of keysyms, then the keysyms.
constexpr std::size_t entryHeader = 8;
constexpr std::size_t symbolCountOffset = 6;
// The keyboard extension's fixed type for keys of two levels.
constexpr std::uint8_t twoLevelType = 1;

// Copies the bytes out, because a pointer into a byte buffer need not be aligned for T.
template <typename T>
T load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint16_t symbolCount(const XkbKeyRange::Entry& entry) {
  return load<std::uint16_t>(entry.data() + symbolCountOffset);
}

}  // namespace

bool XkbKeyRange::enable(const X11Connection& connection) {
  const auto reply = connection.reply(xcb_xkb_use_extension_reply, xcb_xkb_use_extension(connection.get(), 1, 0));
  return reply && reply->supported;
}

std::optional<XkbKeyRange> XkbKeyRange::read(const X11Connection& connection, std::uint8_t first, std::uint8_t last) {
  if (last < first) {
    return std::nullopt;
  }
  const auto count = static_cast<std::uint8_t>(last - first + 1);
  const auto reply = connection.reply(
      xcb_xkb_get_map_reply, xcb_xkb_get_map(connection.get(), XCB_XKB_ID_USE_CORE_KBD, 0, XCB_XKB_MAP_PART_KEY_SYMS, 0,
                                             0, first, count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  // The reply must cover exactly the keys asked for and carry no key types, which would come
  // before the keysym entries in the data and shift them.
  if (!reply || !(reply->present & XCB_XKB_MAP_PART_KEY_SYMS) || reply->firstKeySym != first ||
      reply->nKeySyms != count || reply->nTypes != 0) {
    return std::nullopt;
  }
  const auto* begin = static_cast<const std::uint8_t*>(xcb_xkb_get_map_map(reply.get()));
  // An X reply is 32 bytes plus `length` units of 4 bytes, so a length of 10 ends at byte 72.
  const auto* end = reinterpret_cast<const std::uint8_t*>(reply.get()) + 32 + std::size_t{reply->length} * 4;
  XkbKeyRange range;
  range.first_ = first;
  range.minKeycode_ = reply->minKeyCode;
  range.maxKeycode_ = reply->maxKeyCode;
  const std::uint8_t* at = begin;
  for (int key = 0; key < count; ++key) {
    // Entries vary in size, so the fixed header must fit before its symbol count is read, and then
    // the whole entry must fit. An entry with 2 keysyms takes 8 + 2 * 4 = 16 bytes.
    if (end - at < std::ptrdiff_t{entryHeader}) {
      return std::nullopt;
    }
    const std::size_t size = entryHeader + std::size_t{load<std::uint16_t>(at + symbolCountOffset)} * 4;
    if (std::size_t(end - at) < size) {
      return std::nullopt;
    }
    range.entries_.emplace_back(at, at + size);
    at += size;
  }
  return range;
}

// Puts the same keysym on both levels, so that Shift makes no difference to what the key types.
XkbKeyRange::Entry XkbKeyRange::keyTyping(std::uint32_t keysym) {
  Entry entry(entryHeader + 2 * 4, 0);
  entry[0] = twoLevelType;
  entry[4] = 1;  // one group
  entry[5] = 2;  // of two levels
  const std::uint16_t symbols = 2;
  std::memcpy(entry.data() + symbolCountOffset, &symbols, sizeof symbols);
  std::memcpy(entry.data() + entryHeader, &keysym, sizeof keysym);
  std::memcpy(entry.data() + entryHeader + 4, &keysym, sizeof keysym);
  return entry;
}

// An all-zero header means no groups and no keysyms, so nothing follows it.
XkbKeyRange::Entry XkbKeyRange::emptyKey() { return Entry(entryHeader, 0); }

// A key without keysyms has only its header, so the count is checked before reading past it; such
// a key gives 0.
std::uint32_t XkbKeyRange::firstKeysym(std::uint8_t keycode) const {
  const Entry& key = entry(keycode);
  return symbolCount(key) > 0 ? load<std::uint32_t>(key.data() + entryHeader) : 0;
}

// A key also counts as empty when it has levels but all of them hold 0.
bool XkbKeyRange::isEmpty(std::uint8_t keycode) const {
  const Entry& key = entry(keycode);
  for (std::size_t i = 0; i < symbolCount(key); ++i) {
    if (load<std::uint32_t>(key.data() + entryHeader + 4 * i) != 0) {
      return false;
    }
  }
  return true;
}

// Joins the entries in keycode order, starting at first_, and passes the total number of keysyms,
// which the server needs to size the data. The caller checks the returned cookie for a refusal.
xcb_void_cookie_t XkbKeyRange::write(const X11Connection& connection) const {
  Entry values;
  std::size_t symbols = 0;
  for (const Entry& key : entries_) {
    values.insert(values.end(), key.begin(), key.end());
    symbols += symbolCount(key);
  }
  return xcb_xkb_set_map_checked(connection.get(), XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS, 0, minKeycode_,
                                 maxKeycode_, 0, 0, first_, static_cast<std::uint8_t>(entries_.size()),
                                 static_cast<std::uint16_t>(symbols), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 values.data());
}

}  // namespace zelvo
