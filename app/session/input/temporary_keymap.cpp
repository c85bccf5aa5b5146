#include "app/session/input/temporary_keymap.h"

#include "app/session/x11/x11_connection.h"
#include "core/protocol/diag.h"

#include <algorithm>
#include <optional>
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

TemporaryKeymap::~TemporaryKeymap() { restore(); }

void TemporaryKeymap::forget(std::uint8_t keycode) {
  const auto found = owned_.find(keycode);
  if (found == owned_.end()) {
    return;
  }
  byKeysym_.erase(found->second.keysym);
  byUse_.erase(found->second.use);
  owned_.erase(found);
}

bool TemporaryKeymap::learnEmptyKeycodes() {
  const std::optional<KeyboardMapping> mapping = readMapping(connection_);
  if (!mapping) {
    return false;
  }
  // Forget keycodes that someone else has rebound since.
  std::vector<std::uint8_t> lost;
  for (const auto& [keycode, lent] : owned_) {
    if (!mapping->contains(keycode) || mapping->row(keycode)[0] != lent.keysym) {
      lost.push_back(keycode);
    }
  }
  for (const std::uint8_t keycode : lost) {
    forget(keycode);
  }
  empty_.clear();
  // Highest first, so that the lowest are taken first (from the back).
  for (int index = mapping->rows - 1; index >= 0; --index) {
    const auto keycode = static_cast<std::uint8_t>(mapping->firstKeycode + index);
    if (!owned_.contains(keycode) && mapping->isEmpty(keycode)) {
      empty_.push_back(keycode);
    }
  }
  learned_ = true;
  return true;
}

std::size_t TemporaryKeymap::bindPrefix(std::span<const std::uint32_t> keysyms, Bindings& bindings) {
  bindings.clear();
  // Every client hears of every mapping change, ours included; this
  // connection has no use for them.
  while (connection_.pollQueuedEvent()) {
  }
  // A keycode found taken by someone else sends us back to reading the
  // whole keymap once more.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!learned_ && !learnEmptyKeycodes()) {
      return 0;
    }
    const std::size_t capacity = empty_.size() + owned_.size();
    std::unordered_set<std::uint32_t> wanted;
    std::size_t length = 0;
    for (; length < keysyms.size(); ++length) {
      if (!wanted.contains(keysyms[length])) {
        if (wanted.size() == capacity) {
          break;
        }
        wanted.insert(keysyms[length]);
      }
    }
    if (length == 0) {
      if (!keysyms.empty()) {
        Diag::log("typing: the keyboard has no free keycode to type with");
      }
      return 0;
    }
    switch (tryBind(keysyms.first(length), bindings)) {
      case Outcome::bound:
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

TemporaryKeymap::Outcome TemporaryKeymap::tryBind(std::span<const std::uint32_t> keysyms, Bindings& bindings) {
  // Each distinct keysym keeps the keycode it has; a new one takes an empty
  // keycode, else the least recently used of ours that these do not need.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> kept;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> fresh;
  std::unordered_set<std::uint8_t> keptKeycodes;
  std::unordered_set<std::uint32_t> seen;
  for (const std::uint32_t keysym : keysyms) {
    if (!seen.insert(keysym).second) {
      continue;
    }
    if (const auto found = byKeysym_.find(keysym); found != byKeysym_.end()) {
      kept.emplace_back(keysym, found->second);
      keptKeycodes.insert(found->second);
    } else {
      fresh.emplace_back(keysym, 0);
    }
  }
  std::size_t emptyLeft = empty_.size();
  auto oldest = byUse_.begin();
  for (auto& [keysym, keycode] : fresh) {
    if (emptyLeft > 0) {
      keycode = empty_[--emptyLeft];
      continue;
    }
    while (keptKeycodes.contains(*oldest)) {
      ++oldest;
    }
    keycode = *oldest++;
  }

  // Those keycodes must still hold what we last saw there.
  std::vector<std::uint8_t> keycodes;
  for (const auto& entry : kept) {
    keycodes.push_back(entry.second);
  }
  for (const auto& entry : fresh) {
    keycodes.push_back(entry.second);
  }
  const std::optional<std::vector<Row>> rows = readRows(connection_, keycodes);
  if (!rows) {
    return Outcome::failed;
  }
  for (std::size_t i = 0; i < keycodes.size(); ++i) {
    const Row& row = (*rows)[i];
    const auto lent = owned_.find(keycodes[i]);
    const bool asSeen = lent != owned_.end() ? row.first == lent->second.keysym : row.empty;
    if (!asSeen) {
      Diag::log("typing: keycode " + std::to_string(keycodes[i]) + " was changed by another client");
      forget(keycodes[i]);
      return Outcome::stale;
    }
  }

  // Not waited for: the keys typed next follow on the same connection, so
  // the server maps first; a refusal shows at the next look at the row.
  for (const auto& [keysym, keycode] : fresh) {
    // The same keysym on the first two levels, so that Shift cannot change it.
    const xcb_keysym_t row[2] = {keysym, keysym};
    connection_.discard(xcb_change_keyboard_mapping_checked(connection_.get(), 1, keycode, 2, row));
  }
  connection_.flush();
  for (const auto& [keysym, keycode] : kept) {
    byUse_.splice(byUse_.end(), byUse_, owned_.at(keycode).use);
    bindings.emplace(keysym, keycode);
  }
  empty_.resize(emptyLeft);
  for (const auto& [keysym, keycode] : fresh) {
    forget(keycode);
    owned_[keycode] = Lent{keysym, byUse_.insert(byUse_.end(), keycode)};
    byKeysym_[keysym] = keycode;
    bindings.emplace(keysym, keycode);
  }
  return Outcome::bound;
}

void TemporaryKeymap::restore() {
  if (owned_.empty()) {
    return;
  }
  const std::optional<KeyboardMapping> mapping = readMapping(connection_);
  if (mapping) {
    const xcb_keysym_t row[1] = {noSymbol};
    for (const auto& [keycode, lent] : owned_) {
      if (mapping->contains(keycode) && mapping->row(keycode)[0] == lent.keysym) {
        connection_.discard(xcb_change_keyboard_mapping_checked(connection_.get(), 1, keycode, 1, row));
      }
    }
    connection_.flush();
  }
  owned_.clear();
  byKeysym_.clear();
  byUse_.clear();
  learned_ = false;
}

}  // namespace zelvo
