#pragma once

#include "core/protocol/json_coder.h"
#include "core/protocol/key_code.h"
#include "core/protocol/modifiers.h"
#include "core/protocol/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace zelvo {

// The cases of InputAction, one struct each; reached as InputAction::Key etc.
namespace input_action {

struct MoveRelative {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const MoveRelative&, const MoveRelative&) = default;
};

struct MoveAbsolute {
  double x = 0;
  double y = 0;
  friend bool operator==(const MoveAbsolute&, const MoveAbsolute&) = default;
};

struct Button {
  MouseButton button = MouseButton::left;  // "_0"
  bool down = false;
  std::int64_t clickCount = 0;
  friend bool operator==(const Button&, const Button&) = default;
};

struct Scroll {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};

struct Key {
  KeyCode key = KeyCode::a;  // "_0"
  bool down = false;
  Modifiers modifiers;
  friend bool operator==(const Key&, const Key&) = default;
};

struct ReleaseAll {
  friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
};

using Cases = std::variant<MoveRelative, MoveAbsolute, Button, Scroll, Key, ReleaseAll>;

}  // namespace input_action

// One input event of the client: a std::variant of the six cases in
// declaration order, so std::visit and std::get_if apply directly.
class InputAction : public input_action::Cases {
public:
  using MoveRelative = input_action::MoveRelative;
  using MoveAbsolute = input_action::MoveAbsolute;
  using Button = input_action::Button;
  using Scroll = input_action::Scroll;
  using Key = input_action::Key;
  using ReleaseAll = input_action::ReleaseAll;

  static constexpr std::size_t caseCount = std::variant_size_v<input_action::Cases>;

  using input_action::Cases::Cases;

  // The case name on the wire ("moveRelative" ... "releaseAll").
  std::string_view caseName() const { return caseName(index()); }
  static std::string_view caseName(std::size_t index);

  friend bool operator==(const InputAction&, const InputAction&) = default;
};

// {"<caseName>":{payload}}, the single-key form of every tagged union.
template <>
struct JsonCoder<InputAction> {
  static InputAction read(const JsonReader& reader);
  static void write(JsonWriter& writer, const InputAction& action);
};

}  // namespace zelvo
