#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zelvo {

class X11Connection;

// Lends the keycodes that the keyboard leaves empty to keysyms, so that any
// character can be typed as a key, and gives them back.
//
// Every keymap change makes every client of the X server reload its keymap,
// so keysyms are bound in runs: one change binds all the keysyms of a run,
// and a keysym already bound keeps its keycode at no cost. With the keyboard
// extension, a run of keycodes that are not side by side is still written in
// one request: the keys in between are written back as they were, while the
// server is held so that nobody changes them meanwhile.
//
// Bindings stay in place after the keys were typed: a receiving client may
// read the keymap only when it gets to the key events, and must then still
// find the keysyms there. A keycode is rebound when another keysym needs it
// (least recently used first, never one of the more recently used half) and
// given back by restore(), which the owner calls when control ends and on
// teardown. A keycode whose keysym someone else has changed in the meantime
// is no longer ours and is left alone.
//
// The whole keymap is read once to find the empty keycodes (again only when
// one of them turns out taken); a change then reads and writes only the
// keycodes between the first and last of those it changes.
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

  // Binds, in one keymap change at most (one per keycode on a server
  // without the keyboard extension), the distinct keysyms of the longest
  // start of `keysyms` that the keycodes free to take can hold at once, adds
  // them to `bindings` (emptied first) and returns the length of that start:
  // 0 when no keycode is free or the keymap cannot be changed.
  std::size_t bindPrefix(std::span<const std::uint32_t> keysyms, Bindings& bindings);

  // The keycode lent to `keysym`, now its most recently used; nothing when
  // none is, or when someone else has changed it since (it is then theirs).
  std::optional<std::uint8_t> use(std::uint32_t keysym);

  // Empties every keycode that still holds what this object put there, in
  // one change as above.
  void restore();

  // Keycodes currently lent out.
  std::size_t boundCount() const { return owned_.size(); }

private:
  struct Lent {
    std::uint32_t keysym = 0;
    std::list<std::uint8_t>::iterator use;  // its place in byUse_
  };
  // One keycode to change: what it must still hold (0: nothing), and what
  // it is to hold (0: what it held before we took it).
  struct Change {
    std::uint8_t keycode = 0;
    std::uint32_t expected = 0;
    std::uint32_t keysym = 0;
  };
  enum class Outcome { bound, stale, failed };

  bool learnEmptyKeycodes();
  // Binds the distinct keysyms of the longest start of `keysyms` it can.
  Outcome tryBind(std::span<const std::uint32_t> keysyms, Bindings& bindings, std::size_t& length);
  // The keycodes a new keysym may take, best first.
  std::vector<std::uint8_t> takeableKeycodes() const;
  // Makes the changes in one request, the server held meanwhile; the
  // keycodes found not as expected, which are left as they are (all of the
  // changes when `allOrNothing`); nothing on failure.
  std::optional<std::vector<std::uint8_t>> apply(const std::vector<Change>& changes, bool allOrNothing);
  std::optional<std::vector<std::uint8_t>> applyWithXkb(const std::vector<Change>& changes, bool allOrNothing);
  std::optional<std::vector<std::uint8_t>> applyPerKeycode(const std::vector<Change>& changes, bool allOrNothing);
  void forget(std::uint8_t keycode);
  // A keycode someone else has rebound is theirs: nothing of ours about it
  // is kept, not even what it held before we took it.
  void disown(std::uint8_t keycode);
  void dropQueuedEvents();

  X11Connection& connection_;
  std::unordered_map<std::uint8_t, Lent> owned_;
  std::unordered_map<std::uint32_t, std::uint8_t> byKeysym_;
  std::list<std::uint8_t> byUse_;    // lent keycodes, least recently used first
  std::vector<std::uint8_t> empty_;  // empty keycodes not lent, as last seen
  // What each keycode we took held before, as the keyboard extension
  // describes it, to put back.
  std::unordered_map<std::uint8_t, std::vector<std::uint8_t>> before_;
  std::optional<bool> xkb_;  // whether the server has the keyboard extension
  bool learned_ = false;
};

}  // namespace zelvo
