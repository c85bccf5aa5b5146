#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <unordered_map>
#include <vector>

namespace zelvo {

class X11Connection;

// Lends the keycodes that the keyboard leaves empty to keysyms, so that any
// character can be typed as a key, and gives them back.
//
// Bindings stay in place after the keys were typed: a receiving client may
// read the keymap only when it gets to the key events, and must then still
// find the keysyms there. A keycode is rebound when another keysym needs it
// (least recently used first) and given back by restore(), which the owner
// calls when control ends and on teardown. A keycode whose keysym someone
// else has changed in the meantime is no longer ours and is left alone.
//
// The whole keymap is read once to find the empty keycodes (again only when
// one of them turns out taken); each call then reads and writes only the
// keycodes that its keysyms use, so its cost follows what it types.
//
// Uses the connection of its owner, on the owner's thread.
class TemporaryKeymap {
public:
  // keysym -> keycode
  using Bindings = std::unordered_map<std::uint32_t, std::uint8_t>;

  explicit TemporaryKeymap(X11Connection& connection);
  ~TemporaryKeymap();
  TemporaryKeymap(const TemporaryKeymap&) = delete;
  TemporaryKeymap& operator=(const TemporaryKeymap&) = delete;

  // Binds the distinct keysyms of the longest start of `keysyms` that the
  // free keycodes can hold at once, adds them to `bindings` (emptied first)
  // and returns the length of that start: 0 when no keycode is free or the
  // keymap cannot be changed.
  std::size_t bindPrefix(std::span<const std::uint32_t> keysyms, Bindings& bindings);

  // Empties every keycode that still holds what this object put there.
  void restore();

  // Keycodes currently lent out.
  std::size_t boundCount() const { return owned_.size(); }

private:
  struct Lent {
    std::uint32_t keysym = 0;
    std::list<std::uint8_t>::iterator use;  // its place in byUse_
  };
  enum class Outcome { bound, stale, failed };

  bool learnEmptyKeycodes();
  // Binds the distinct keysyms of `keysyms`, which the free keycodes hold.
  Outcome tryBind(std::span<const std::uint32_t> keysyms, Bindings& bindings);
  void forget(std::uint8_t keycode);

  X11Connection& connection_;
  std::unordered_map<std::uint8_t, Lent> owned_;
  std::unordered_map<std::uint32_t, std::uint8_t> byKeysym_;
  std::list<std::uint8_t> byUse_;    // lent keycodes, least recently used first
  std::vector<std::uint8_t> empty_;  // empty keycodes not lent, as last seen
  bool learned_ = false;
};

}  // namespace zelvo
