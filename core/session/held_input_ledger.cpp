/*
 * Follows presses and releases in two sets, then turns whatever is left into release actions.
 */
#include "core/session/held_input_ledger.h"

namespace zelvo {

void HeldInputLedger::record(const InputAction& action) {
  if (const auto* button = std::get_if<InputAction::Button>(&action)) {
    if (button->down) {
      // A set keeps a repeated press as one entry, so one release answers it; erasing something
      // not held changes nothing.
      buttons_.insert(button->button);
    } else {
      buttons_.erase(button->button);
    }
  } else if (const auto* key = std::get_if<InputAction::Key>(&action)) {
    if (key->down) {
      keys_.insert(key->key);
    } else {
      keys_.erase(key->key);
    }
  } else if (std::holds_alternative<InputAction::ReleaseAll>(action)) {
    buttons_.clear();
    keys_.clear();
  }
}

std::vector<InputAction> HeldInputLedger::releaseActions() {
  std::vector<InputAction> actions;
  actions.reserve(buttons_.size() + keys_.size());
  for (MouseButton button : buttons_) {
    actions.emplace_back(InputAction::Button{button, false, 1});
  }
  // std::set<KeyCode> orders by the enumeration's value, the key code.
  for (KeyCode key : keys_) {
    actions.emplace_back(InputAction::Key{key, false, Modifiers{}});
  }
  // Emptied once the list is built, so a second call returns no releases.
  buttons_.clear();
  keys_.clear();
  return actions;
}

}  // namespace zelvo
