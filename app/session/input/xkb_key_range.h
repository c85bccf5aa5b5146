#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

class X11Connection;

// A run of consecutive keycodes as the keyboard extension describes them
// (each key's groups, levels and keysyms), read in one request and written
// back in one: a single keymap change for every key it holds, however many
// differ. Keys left untouched are written back exactly as read, so the run
// may span keys that are not ours as long as nobody changes them in between
// (the caller holds the server meanwhile).
class XkbKeyRange {
public:
  // One key's description, as the server sends and takes it.
  using Entry = std::vector<std::uint8_t>;

  // Enables the extension on `connection`; false when the server lacks it.
  static bool enable(const X11Connection& connection);

  // Keycodes first..last; nothing when the server does not answer or the
  // answer is malformed.
  static std::optional<XkbKeyRange> read(const X11Connection& connection, std::uint8_t first, std::uint8_t last);

  // A key whose two levels both type `keysym` (Shift cannot change it).
  static Entry keyTyping(std::uint32_t keysym);
  // A key that types nothing.
  static Entry emptyKey();

  bool contains(std::uint8_t keycode) const { return keycode >= first_ && keycode - first_ < int(entries_.size()); }
  // The keysym of the first group's first level; 0 (NoSymbol) when none.
  std::uint32_t firstKeysym(std::uint8_t keycode) const;
  bool isEmpty(std::uint8_t keycode) const;
  const Entry& entry(std::uint8_t keycode) const { return entries_.at(keycode - first_); }
  void set(std::uint8_t keycode, Entry entry) { entries_.at(keycode - first_) = std::move(entry); }

  // Sends the whole run; the cookie to check.
  xcb_void_cookie_t write(const X11Connection& connection) const;

private:
  std::uint8_t first_ = 0;
  std::uint8_t minKeycode_ = 0;
  std::uint8_t maxKeycode_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace zelvo
