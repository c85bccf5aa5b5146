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

}  // namespace

TemporaryKeymap::TemporaryKeymap(X11Connection& connection) : connection_(connection) {}

TemporaryKeymap::~TemporaryKeymap() { restore(); }

std::size_t TemporaryKeymap::bindPrefix(std::span<const std::uint32_t> keysyms, Bindings& bindings) {
  bindings.clear();
  const std::optional<KeyboardMapping> mapping = readMapping(connection_);
  if (!mapping) {
    return 0;
  }
  // Forget keycodes that someone else has rebound since.
  std::erase_if(owned_, [&](const auto& entry) {
    return !mapping->contains(entry.first) || mapping->row(entry.first)[0] != entry.second.keysym;
  });

  std::vector<std::uint8_t> empty;
  for (int index = 0; index < mapping->rows; ++index) {
    const auto keycode = static_cast<std::uint8_t>(mapping->firstKeycode + index);
    if (!owned_.contains(keycode) && mapping->isEmpty(keycode)) {
      empty.push_back(keycode);
    }
  }
  const std::size_t capacity = empty.size() + owned_.size();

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

  ++uses_;
  for (auto& [keycode, lent] : owned_) {
    if (wanted.contains(lent.keysym)) {
      bindings.emplace(lent.keysym, keycode);
      lent.lastUse = uses_;
    }
  }
  // Keycodes to rebind: the empty ones first, then ours that this start
  // does not need, least recently used first.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> reusable;
  for (const auto& [keycode, lent] : owned_) {
    if (lent.lastUse != uses_) {
      reusable.emplace_back(lent.lastUse, keycode);
    }
  }
  std::sort(reusable.begin(), reusable.end());
  std::vector<std::uint8_t> free = empty;
  for (const auto& entry : reusable) {
    free.push_back(entry.second);
  }

  std::size_t next = 0;
  std::vector<std::pair<std::uint8_t, xcb_void_cookie_t>> requests;
  for (std::size_t index = 0; index < length; ++index) {
    const std::uint32_t keysym = keysyms[index];
    if (bindings.contains(keysym)) {
      continue;
    }
    const std::uint8_t keycode = free[next++];
    // The same keysym on the first two levels, so that Shift cannot change it.
    const xcb_keysym_t row[2] = {keysym, keysym};
    requests.emplace_back(keycode, xcb_change_keyboard_mapping_checked(connection_.get(), 1, keycode, 2, row));
    bindings.emplace(keysym, keycode);
    owned_[keycode] = Lent{keysym, uses_};
  }
  bool failed = false;
  for (const auto& [keycode, cookie] : requests) {
    if (const std::optional<X11Error> error = connection_.check(cookie)) {
      Diag::log("typing: cannot bind keycode " + std::to_string(keycode) + ": " + error->describe());
      failed = true;
    }
  }
  if (failed) {
    bindings.clear();
    return 0;
  }
  return length;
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
}

}  // namespace zelvo
