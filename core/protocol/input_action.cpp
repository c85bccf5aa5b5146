/*
 * Turns an InputAction into its single-key JSON object and back. Writing visits the active
 * alternative and picks a writePayload overload by its type; reading matches the key against
 * kCaseNames and passes the resulting index to readPayload. The variant's declaration order, the
 * name table and the switch in readPayload must therefore agree, because only position links them.
 */
#include "core/protocol/input_action.h"

#include <array>

namespace zelvo {
namespace {

// Indexed by the variant's index(), so entry 4, "key", names Key. A surplus name fails to compile,
// but a missing one would leave an empty name at the end.
constexpr std::array<std::string_view, InputAction::caseCount> kCaseNames{
    "moveRelative", "moveAbsolute", "button", "scroll", "key", "releaseAll",
};

void writePayload(JsonWriter& writer, const InputAction::MoveRelative& move) {
  writer.field("dx", move.dx);
  writer.field("dy", move.dy);
}

void writePayload(JsonWriter& writer, const InputAction::MoveAbsolute& move) {
  writer.field("x", move.x);
  writer.field("y", move.y);
}

void writePayload(JsonWriter& writer, const InputAction::Button& button) {
  writer.field("_0", button.button);
  writer.field("down", button.down);
  writer.field("clickCount", button.clickCount);
}

void writePayload(JsonWriter& writer, const InputAction::Scroll& scroll) {
  writer.field("dx", scroll.dx);
  writer.field("dy", scroll.dy);
}

void writePayload(JsonWriter& writer, const InputAction::Key& key) {
  writer.field("_0", key.key);
  writer.field("down", key.down);
  writer.field("modifiers", key.modifiers);
}

void writePayload(JsonWriter&, const InputAction::ReleaseAll&) {}

InputAction readPayload(std::size_t index, const JsonObjectReader& payload) {
  switch (index) {
    case 0:
      return InputAction::MoveRelative{payload.required<double>("dx"), payload.required<double>("dy")};
    case 1:
      return InputAction::MoveAbsolute{payload.required<double>("x"), payload.required<double>("y")};
    case 2:
      return InputAction::Button{payload.required<MouseButton>("_0"), payload.required<bool>("down"),
                                 payload.required<std::int64_t>("clickCount")};
    case 3:
      return InputAction::Scroll{payload.required<double>("dx"), payload.required<double>("dy")};
    case 4:
      return InputAction::Key{payload.required<KeyCode>("_0"), payload.required<bool>("down"),
                              payload.required<Modifiers>("modifiers")};
    // Index 5, releaseAll, lands here. Its payload must still be an object, as singleCase checks,
    // but keys inside it are ignored.
    default:
      return InputAction::ReleaseAll{};
  }
}

}  // namespace

std::string_view InputAction::caseName(std::size_t index) {
  // An index past the table, std::variant_npos included, gives an empty name.
  return index < kCaseNames.size() ? kCaseNames[index] : std::string_view();
}

InputAction JsonCoder<InputAction>::read(const JsonReader& reader) {
  const JsonCase found = reader.readObject().singleCase(kCaseNames);
  // Adds the case name to the error path, so a bad "dx" is reported at "moveRelative.dx".
  return withJsonKey(kCaseNames[found.index], [&] { return readPayload(found.index, found.payload); });
}

void JsonCoder<InputAction>::write(JsonWriter& writer, const InputAction& action) {
  writer.object([&] {
    writer.objectField(action.caseName(), [&] {
      std::visit([&](const auto& payload) { writePayload(writer, payload); },
                 static_cast<const input_action::Cases&>(action));
    });
  });
}

}  // namespace zelvo
