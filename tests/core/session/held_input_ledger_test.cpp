#include "core/session/held_input_ledger.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

InputAction button(MouseButton which, bool down, std::int64_t clicks = 1) {
  return InputAction::Button{which, down, clicks};
}
InputAction key(KeyCode which, bool down, Modifiers modifiers = {}) { return InputAction::Key{which, down, modifiers}; }

TEST(HeldInputLedgerTest, ReleasesButtonsThenKeysInAscendingCode) {
  HeldInputLedger ledger;
  ledger.record(key(KeyCode::shift, true, Modifiers::shift));
  ledger.record(button(MouseButton::right, true, 2));
  ledger.record(key(KeyCode::a, true));
  ledger.record(button(MouseButton::left, true, 3));
  ledger.record(InputAction::MoveRelative{5, 5});
  ledger.record(InputAction::Scroll{0, 3});

  const std::vector<InputAction> expected = {
      button(MouseButton::left, false),
      button(MouseButton::right, false),
      key(KeyCode::a, false),
      key(KeyCode::shift, false),
  };
  EXPECT_EQ(ledger.releaseActions(), expected);
  EXPECT_TRUE(ledger.buttons().empty());
  EXPECT_TRUE(ledger.keys().empty());
  EXPECT_TRUE(ledger.releaseActions().empty());
}

TEST(HeldInputLedgerTest, ReleasesAndReleaseAllForgetWhatWasHeld) {
  HeldInputLedger ledger;
  ledger.record(button(MouseButton::left, true));
  ledger.record(key(KeyCode::z, true));
  ledger.record(key(KeyCode::returnKey, true));
  ledger.record(button(MouseButton::left, false, 0));
  ledger.record(key(KeyCode::z, false));
  EXPECT_EQ(ledger.releaseActions(), std::vector<InputAction>{key(KeyCode::returnKey, false)});

  ledger.record(button(MouseButton::right, true));
  ledger.record(key(KeyCode::leftArrow, true));
  ledger.record(InputAction::ReleaseAll{});
  EXPECT_TRUE(ledger.releaseActions().empty());
}

}  // namespace
}  // namespace zelvo
