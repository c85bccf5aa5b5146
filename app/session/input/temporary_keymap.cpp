/*
 * Binds keysyms to spare keycodes through a plan, a checked change on the server and then an
 * update of the local records. bindPrefix() learns which keycodes are empty, lets tryBind() plan
 * the run and starts again when another client has taken a planned keycode. Both ways of writing
 * hold the server from the check to the write, so nobody can slip in between. The records of lent
 * keycodes, their keysyms and their order of use change together, and only once the write has been
 * accepted. restore() sends the reverse changes and clears everything, so the next run learns the
 * keymap afresh.
 */
#include "app/session/input/temporary_keymap.h"

#include "app/session/input/xkb_key_range.h"
#include "app/session/x11/x11_connection.h"
#include "core/protocol/diag.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zelvo {
namespace {

constexpr xcb_keysym_t noSymbol = 0;

// The server's keymap, one row of keysyms per keycode.
struct KeyboardMapping {
  std::uint8_t firstKeycode = 0;
  int rows = 0;
  int width = 0;
  XcbPtr<xcb_get_keyboard_mapping_reply_t> reply;

  // The keycode must lie within the mapping, since nothing is checked here. Rows are `width`
  // keysyms apart: with firstKeycode 8 and width 7, the row of keycode 10 starts at index 14.
  const xcb_keysym_t* row(std::uint8_t keycode) const {
    return xcb_get_keyboard_mapping_keysyms(reply.get()) + (keycode - firstKeycode) * width;
  }
  bool contains(std::uint8_t keycode) const { return keycode >= firstKeycode && keycode - firstKeycode < rows; }
  bool isEmpty(std::uint8_t keycode) const {
    const xcb_keysym_t* keysyms = row(keycode);
    return std::all_of(keysyms, keysyms + width, [](xcb_keysym_t keysym) { return keysym == noSymbol; });
  }
};

std::optional<KeyboardMapping> readMapping(const X11Connection& connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  KeyboardMapping mapping;
  mapping.firstKeycode = setup->min_keycode;
  mapping.rows = setup->max_keycode - setup->min_keycode + 1;
  mapping.reply = connection.reply(
      xcb_get_keyboard_mapping_reply,
      xcb_get_keyboard_mapping(connection.get(), mapping.firstKeycode, static_cast<std::uint8_t>(mapping.rows)));
  if (!mapping.reply || mapping.reply->keysyms_per_keycode == 0) {
    return std::nullopt;
  }
  mapping.width = mapping.reply->keysyms_per_keycode;
  // row() indexes the reply without a bounds check, so a reply shorter than the full table is
  // refused here.
  if (xcb_get_keyboard_mapping_keysyms_length(mapping.reply.get()) < mapping.rows * mapping.width) {
    return std::nullopt;
  }
  return mapping;
}

// Whether a keycode's row is empty, and its first keysym.
struct Row {
  bool empty = true;
  xcb_keysym_t first = noSymbol;
};

// The rows of some keycodes, asked for together: one round trip.
std::optional<std::vector<Row>> readRows(const X11Connection& connection, const std::vector<std::uint8_t>& keycodes) {
  std::vector<xcb_get_keyboard_mapping_cookie_t> cookies;
  cookies.reserve(keycodes.size());
  // All requests go out before the first reply is awaited, which is what keeps this to one round
  // trip.
  for (const std::uint8_t keycode : keycodes) {
    cookies.push_back(xcb_get_keyboard_mapping(connection.get(), keycode, 1));
  }
  std::vector<Row> rows;
  bool complete = true;
  for (const auto& cookie : cookies) {
    // Every reply is taken, also after a failure.
    const auto reply = connection.reply(xcb_get_keyboard_mapping_reply, cookie);
    const int width = reply ? reply->keysyms_per_keycode : 0;
    if (width == 0 || xcb_get_keyboard_mapping_keysyms_length(reply.get()) < width) {
      // A failed keycode adds no row, so later rows would no longer line up with `keycodes`. The
      // whole result is therefore given up below.
      complete = false;
      continue;
    }
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    rows.push_back(
        {std::all_of(keysyms, keysyms + width, [](xcb_keysym_t keysym) { return keysym == noSymbol; }), keysyms[0]});
  }
  if (!complete) {
    return std::nullopt;
  }
  return rows;
}

}  // namespace

TemporaryKeymap::TemporaryKeymap(X11Connection& connection) : connection_(connection) {}

// Giving the keycodes back talks to the server, so the connection must outlive this object.
TemporaryKeymap::~TemporaryKeymap() { restore(); }

// Drops the keycode from all three records at once. What it held before we took it stays in
// before_, because a keycode that passes from one keysym to the next must still be given back in
// its first state.
void TemporaryKeymap::forget(std::uint8_t keycode) {
  const auto found = owned_.find(keycode);
  if (found == owned_.end()) {
    return;
  }
  byKeysym_.erase(found->second.keysym);
  byUse_.erase(found->second.use);
  owned_.erase(found);
}

void TemporaryKeymap::disown(std::uint8_t keycode) {
  Diag::log("typing: keycode " + std::to_string(keycode) + " was changed by another client");
  forget(keycode);
  before_.erase(keycode);
}

bool TemporaryKeymap::learnEmptyKeycodes() {
  const std::optional<KeyboardMapping> mapping = readMapping(connection_);
  if (!mapping) {
    return false;
  }
  // Forget keycodes that someone else has rebound since.
  std::vector<std::uint8_t> lost;
  // The lost keycodes are collected first, because disown() erases from owned_ and would
  // invalidate this loop's iterator.
  for (const auto& [keycode, lent] : owned_) {
    if (!mapping->contains(keycode) || mapping->row(keycode)[0] != lent.keysym) {
      lost.push_back(keycode);
    }
  }
  for (const std::uint8_t keycode : lost) {
    disown(keycode);
  }
  empty_.clear();
  // Highest first, so that the lowest are taken first (from the back).
  for (int index = mapping->rows - 1; index >= 0; --index) {
    const auto keycode = static_cast<std::uint8_t>(mapping->firstKeycode + index);
    // Lent keycodes are kept out even when they look empty, so that no keycode is in both empty_
    // and owned_; takeableKeycodes() adds up the two sizes.
    if (!owned_.contains(keycode) && mapping->isEmpty(keycode)) {
      empty_.push_back(keycode);
    }
  }
  learned_ = true;
  return true;
}

std::size_t TemporaryKeymap::bindPrefix(std::span<const std::uint32_t> keysyms, Bindings& bindings) {
  bindings.clear();
  dropQueuedEvents();
  // A keycode found taken by someone else sends us back to reading the
  // whole keymap once more.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!learned_ && !learnEmptyKeycodes()) {
      return 0;
    }
    std::size_t length = 0;
    switch (tryBind(keysyms, bindings, length)) {
      case Outcome::bound:
        if (length == 0 && !keysyms.empty()) {
          Diag::log("typing: the keyboard has no free keycode to type with");
        }
        return length;
      case Outcome::failed:
        bindings.clear();
        return 0;
      case Outcome::stale:
        bindings.clear();
        learned_ = false;
        break;
    }
  }
  return 0;
}

std::optional<std::uint8_t> TemporaryKeymap::use(std::uint32_t keysym) {
  dropQueuedEvents();
  const auto found = byKeysym_.find(keysym);
  if (found == byKeysym_.end()) {
    return std::nullopt;
  }
  const std::uint8_t keycode = found->second;
  // Someone else may have rebound it since: then it is theirs.
  const std::optional<std::vector<Row>> rows = readRows(connection_, {keycode});
  // When the row could not be read, nothing is known about the keycode, so it stays lent. Only a
  // row that shows another keysym makes it someone else's.
  if (!rows || rows->front().first != keysym) {
    if (rows) {
      disown(keycode);
      learned_ = false;
    }
    return std::nullopt;
  }
  // Splicing moves the list node itself, so the iterator stored in owned_ stays valid.
  byUse_.splice(byUse_.end(), byUse_, owned_.at(keycode).use);
  return keycode;
}

void TemporaryKeymap::dropQueuedEvents() {
  // Every client hears of every mapping change, ours included; this
  // connection has no use for them.
  while (connection_.pollQueuedEvent()) {
  }
}

std::vector<std::uint8_t> TemporaryKeymap::takeableKeycodes() const {
  // Empty keycodes first, the lowest first; then ours from the least
  // recently used, leaving the more recently used half to clients that
  // read the keymap late.
  std::vector<std::uint8_t> takeable(empty_.rbegin(), empty_.rend());
  // With 4 empty and 6 lent keycodes the capacity is 10 and 5 lent ones are spared, so the 4 empty
  // ones and the single oldest lent one can be taken. With only one keycode in all, lent already,
  // none is spared and it can be reused.
  const std::size_t capacity = empty_.size() + owned_.size();
  const std::size_t spared = std::min(owned_.size(), capacity / 2);
  auto oldest = byUse_.begin();
  for (std::size_t i = 0; i < owned_.size() - spared; ++i) {
    takeable.push_back(*oldest++);
  }
  return takeable;
}

// Plans first, then changes the server, then updates the records, so a failed or stale change
// leaves the records matching what the server still holds. `length` counts repeated keysyms too,
// as they need no keycode of their own.
TemporaryKeymap::Outcome TemporaryKeymap::tryBind(std::span<const std::uint32_t> keysyms, Bindings& bindings,
                                                  std::size_t& length) {
  // Each distinct keysym keeps the keycode it has, unless an earlier keysym
  // of this run took it; a new one takes the next keycode free to take.
  struct Planned {
    std::uint32_t keysym;
    std::uint8_t keycode;
    bool fresh;
  };
  const std::vector<std::uint8_t> takeable = takeableKeycodes();
  std::vector<Planned> plan;
  std::unordered_set<std::uint32_t> planned;
  std::unordered_set<std::uint8_t> claimed;
  std::size_t next = 0;
  for (length = 0; length < keysyms.size(); ++length) {
    const std::uint32_t keysym = keysyms[length];
    if (planned.contains(keysym)) {
      continue;
    }
    if (const auto found = byKeysym_.find(keysym); found != byKeysym_.end() && !claimed.contains(found->second)) {
      plan.push_back({keysym, found->second, false});
    } else {
      // A keycode may be both takeable and already kept by this run. Say the only keycode, 9, is
      // lent to "a": for "ab", "a" keeps 9, "b" finds nothing left and the length is 1. For "ba",
      // "b" takes 9 and "a" finds nothing.
      while (next < takeable.size() && claimed.contains(takeable[next])) {
        ++next;
      }
      if (next == takeable.size()) {
        break;
      }
      plan.push_back({keysym, takeable[next++], true});
    }
    planned.insert(keysym);
    claimed.insert(plan.back().keycode);
  }

  std::vector<Change> changes;
  for (const Planned& entry : plan) {
    if (entry.fresh) {
      const auto lent = owned_.find(entry.keycode);
      // A keycode taken over from another keysym must still hold that keysym; one from empty_ must
      // still be empty.
      changes.push_back({entry.keycode, lent != owned_.end() ? lent->second.keysym : 0, entry.keysym});
    }
  }
  // Every keysym ahead already bound: no change at all.
  if (!changes.empty()) {
    const std::optional<std::vector<std::uint8_t>> lost = apply(changes, true);
    if (!lost) {
      return Outcome::failed;
    }
    // With allOrNothing set, one lost keycode means that nothing was written, so the whole run can
    // be planned again from the start.
    if (!lost->empty()) {
      for (const std::uint8_t keycode : *lost) {
        disown(keycode);
      }
      return Outcome::stale;
    }
  }

  // The order of the plan matters. A keysym that moves to a new keycode does so because an earlier
  // entry claimed its old one. That entry's forget() erases the keysym's old record first, and the
  // new record is then written after it.
  for (const Planned& entry : plan) {
    if (entry.fresh) {
      forget(entry.keycode);
      std::erase(empty_, entry.keycode);
      owned_[entry.keycode] = Lent{entry.keysym, byUse_.insert(byUse_.end(), entry.keycode)};
      byKeysym_[entry.keysym] = entry.keycode;
    } else {
      // A reused keysym becomes recent as well, which keeps its keycode from being among the next
      // to be taken.
      byUse_.splice(byUse_.end(), byUse_, owned_.at(entry.keycode).use);
    }
    bindings.emplace(entry.keysym, entry.keycode);
  }
  return Outcome::bound;
}

std::optional<std::vector<std::uint8_t>> TemporaryKeymap::apply(const std::vector<Change>& changes, bool allOrNothing) {
  // The server is asked about the extension once, at the first change. applyWithXkb() may later
  // set this to false, and then the core protocol is used from there on.
  if (!xkb_) {
    xkb_ = XkbKeyRange::enable(connection_);
  }
  if (*xkb_) {
    return applyWithXkb(changes, allOrNothing);
  }
  return applyPerKeycode(changes, allOrNothing);
}

// Reads the whole stretch of keys from the lowest to the highest changed keycode, edits the
// changed ones in memory and writes the stretch back. Changing 93 and 97 thus also rewrites 94 to
// 96 as they were read.
std::optional<std::vector<std::uint8_t>> TemporaryKeymap::applyWithXkb(const std::vector<Change>& changes,
                                                                       bool allOrNothing) {
  const auto [lowest, highest] = std::minmax_element(
      changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.keycode < b.keycode; });
  // Held from reading the keys to writing them: the keys in between are
  // written back as read, and must not change meanwhile.
  xcb_grab_server(connection_.get());
  std::optional<XkbKeyRange> range = XkbKeyRange::read(connection_, lowest->keycode, highest->keycode);
  std::vector<std::uint8_t> lost;
  std::optional<xcb_void_cookie_t> written;
  if (range) {
    for (const Change& change : changes) {
      // A keycode expected to be empty must have no keysym on any level, while a lent one is
      // recognised by its first keysym alone.
      const bool asExpected =
          change.expected == 0 ? range->isEmpty(change.keycode) : range->firstKeysym(change.keycode) == change.expected;
      if (!asExpected) {
        lost.push_back(change.keycode);
      }
    }
    // Nothing is written when every keycode is lost. When only some are, the rest are still
    // written unless the caller wants all or nothing.
    if (lost.size() < changes.size() && (lost.empty() || !allOrNothing)) {
      for (const Change& change : changes) {
        if (std::find(lost.begin(), lost.end(), change.keycode) != lost.end()) {
          continue;
        }
        if (change.keysym != 0) {
          // try_emplace keeps the first record, so binding a second keysym to the same keycode
          // does not replace the original state with our own earlier binding.
          before_.try_emplace(change.keycode, range->entry(change.keycode));
          range->set(change.keycode, XkbKeyRange::keyTyping(change.keysym));
        } else if (const auto found = before_.find(change.keycode); found != before_.end()) {
          range->set(change.keycode, found->second);
        } else {
          range->set(change.keycode, XkbKeyRange::emptyKey());
        }
      }
      written = range->write(connection_);
    }
  }
  // Every path comes through here, also after a failed read, because a server left grabbed would
  // serve no other client. The flush sends the release at once instead of leaving it in the output
  // buffer.
  xcb_ungrab_server(connection_.get());
  connection_.flush();
  if (!range) {
    return std::nullopt;
  }
  if (written) {
    // Waiting for the server's verdict comes after the release, so other clients are not held up
    // by it. The retry takes its own grab and checks the keycodes again.
    if (const std::optional<X11Error> error = connection_.check(*written)) {
      // A server whose keyboard extension refuses this is written to
      // through the core protocol from now on.
      Diag::log("typing: the keyboard extension refused a keymap change: " + error->describe());
      xkb_ = false;
      return applyPerKeycode(changes, allOrNothing);
    }
  }
  return lost;
}

// Does the same check and write through the core protocol, with one request for each changed
// keycode. No neighbouring keys are touched, so none have to be read or written back.
std::optional<std::vector<std::uint8_t>> TemporaryKeymap::applyPerKeycode(const std::vector<Change>& changes,
                                                                          bool allOrNothing) {
  std::vector<std::uint8_t> keycodes;
  for (const Change& change : changes) {
    keycodes.push_back(change.keycode);
  }
  xcb_grab_server(connection_.get());
  const std::optional<std::vector<Row>> rows = readRows(connection_, keycodes);
  std::vector<std::uint8_t> lost;
  if (rows) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      // readRows() returns its rows in the order asked for, so row i belongs to change i.
      const Row& row = (*rows)[i];
      if (changes[i].expected == 0 ? !row.empty : row.first != changes[i].expected) {
        lost.push_back(changes[i].keycode);
      }
    }
    if (lost.empty() || !allOrNothing) {
      for (const Change& change : changes) {
        if (std::find(lost.begin(), lost.end(), change.keycode) != lost.end()) {
          continue;
        }
        // The same keysym on the first two levels, so that Shift cannot
        // change it.
        const xcb_keysym_t row[2] = {change.keysym, change.keysym};
        // When giving a keycode back, keysym is 0, which is NoSymbol, and a single column of it
        // leaves the row empty.
        connection_.discard(
            xcb_change_keyboard_mapping_checked(connection_.get(), 1, change.keycode, change.keysym != 0 ? 2 : 1, row));
      }
    }
  }
  xcb_ungrab_server(connection_.get());
  connection_.flush();
  if (!rows) {
    return std::nullopt;
  }
  return lost;
}

void TemporaryKeymap::restore() {
  if (!owned_.empty()) {
    std::vector<Change> changes;
    for (const auto& [keycode, lent] : owned_) {
      changes.push_back({keycode, lent.keysym, 0});
    }
    // Keycodes changed by others are skipped without stopping the rest from being given back.
    apply(changes, false);
  }
  owned_.clear();
  byKeysym_.clear();
  byUse_.clear();
  before_.clear();
  // The keycodes just given back are not in empty_, so the next bindPrefix() has to read the
  // keymap again to find them.
  learned_ = false;
}

}  // namespace zelvo
