#pragma once

#include "core/protocol/input_action.h"

#include <set>
#include <vector>

namespace zelvo {

// The buttons and keys that the client has pressed and not released, so that
// they can be released when control ends. A plain value, confined to the
// pipeline's queue.
class HeldInputLedger {
public:
  // Presses add, releases remove, releaseAll empties; other actions, click
  // counts and modifiers are not looked at.
  void record(const InputAction& action);

  // A release for every held button (left before right), then for every held
  // key in ascending key code; empties the ledger.
  std::vector<InputAction> releaseActions();

  const std::set<MouseButton>& buttons() const { return buttons_; }
  const std::set<KeyCode>& keys() const { return keys_; }

private:
  std::set<MouseButton> buttons_;
  std::set<KeyCode> keys_;
};

}  // namespace zelvo
