/*
 * Pins down the JSON form of InputAction: an object with one known key that names the action,
 * holding an object with its fields. Values without a name of their own are stored under "_0". The
 * tests write and read each action through encodeJson and decodeJson, then check which JsonError
 * kind each malformed text produces.
 */
#include "core/protocol/input_action.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zelvo {
namespace {

struct FormCase {
  InputAction action;
  std::string text;
};

TEST(InputAction, EveryCaseHasItsSingleKeyForm) {
  // Rows follow the order of the alternatives, because the loop compares each row number with
  // index(). A new alternative needs a row at its own position, or the size check fails.
  const std::vector<FormCase> rows{
      {InputAction::MoveRelative{1.5, -2}, R"({"moveRelative":{"dx":1.5,"dy":-2}})"},
      {InputAction::MoveAbsolute{0.25, 1}, R"({"moveAbsolute":{"x":0.25,"y":1}})"},
      {InputAction::Button{MouseButton::left, true, 2}, R"({"button":{"_0":"left","down":true,"clickCount":2}})"},
      {InputAction::Scroll{0, -120.5}, R"({"scroll":{"dx":0,"dy":-120.5}})"},
      {InputAction::Key{KeyCode::returnKey, false, Modifiers{Modifiers::command, Modifiers::shift}},
       R"({"key":{"_0":36,"down":false,"modifiers":3}})"},
      {InputAction::ReleaseAll{}, R"({"releaseAll":{}})"},
  };
  ASSERT_EQ(rows.size(), InputAction::caseCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].text);
    EXPECT_EQ(rows[i].action.index(), i);
    EXPECT_EQ(encodeJson(rows[i].action), rows[i].text);
    EXPECT_EQ(decodeJson<InputAction>(rows[i].text), rows[i].action);
  }
}

TEST(InputAction, ReadsReorderedAndExtraKeys) {
  // Unknown keys are skipped both beside the action and inside it, and field order does not
  // matter. 255 is the largest modifiers value that fits; 256 is refused below.
  EXPECT_EQ(decodeJson<InputAction>(R"({"other":1,"key":{"modifiers":255,"x":[],"down":true,"_0":63}})"),
            InputAction(InputAction::Key{KeyCode::function, true, Modifiers(std::uint8_t{255})}));
  EXPECT_EQ(decodeJson<InputAction>(R"({"releaseAll":{"ignored":null}})"), InputAction(InputAction::ReleaseAll{}));
}

struct RefusalCase {
  std::string text;
  JsonError::Kind kind;
};

TEST(InputAction, RefusesMalformedActions) {
  const std::string oneKey = "Invalid number of keys found, expected one.";
  // Keep the text with two actions first: the check after the loop reads rows[0]. The kinds
  // separate a missing field (keyNotFound), a null field (valueNotFound), a wrong JSON type
  // (typeMismatch), and a right type with an unusable value (dataCorrupted), such as key 52 or
  // 1e999, which overflows a double. A null in place of the action's object is a typeMismatch.
  const std::vector<RefusalCase> rows{
      {R"({"releaseAll":{},"scroll":{"dx":0,"dy":0}})", JsonError::Kind::typeMismatch},
      {R"({})", JsonError::Kind::typeMismatch},
      {R"({"ReleaseAll":{}})", JsonError::Kind::typeMismatch},
      {R"({"releaseAll":null})", JsonError::Kind::typeMismatch},
      {R"({"releaseAll":[]})", JsonError::Kind::typeMismatch},
      {R"({"button":{"_0":"middle","down":true,"clickCount":1}})", JsonError::Kind::dataCorrupted},
      {R"({"button":{"_0":"left","down":1,"clickCount":1}})", JsonError::Kind::typeMismatch},
      {R"({"button":{"_0":"left","down":true}})", JsonError::Kind::keyNotFound},
      {R"({"key":{"_0":52,"down":true,"modifiers":0}})", JsonError::Kind::dataCorrupted},
      {R"({"key":{"_0":0,"down":true,"modifiers":256}})", JsonError::Kind::dataCorrupted},
      {R"({"key":{"_0":0,"down":true,"modifiers":null}})", JsonError::Kind::valueNotFound},
      {R"({"scroll":{"dx":true,"dy":0}})", JsonError::Kind::typeMismatch},
      {R"({"moveAbsolute":{"x":1e999,"y":0}})", JsonError::Kind::dataCorrupted},
      {R"([{"releaseAll":{}}])", JsonError::Kind::typeMismatch},
  };
  for (const RefusalCase& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      decodeJson<InputAction>(row.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& error) {
      EXPECT_EQ(error.kind(), row.kind) << error.what();
    }
  }
  // The loop has already reported a failure if this text was accepted, so only the wording is
  // checked here.
  try {
    decodeJson<InputAction>(rows[0].text);
  } catch (const JsonError& error) {
    EXPECT_EQ(error.description(), oneKey);
  }
}

TEST(InputAction, DoesNotWriteNonFiniteCoordinates) {
  // JSON has no notation for NaN or infinity, so writing must throw rather than produce text no
  // reader accepts.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(encodeJson(InputAction(InputAction::MoveAbsolute{nan, 0})), JsonError);
  EXPECT_THROW(encodeJson(InputAction(InputAction::Scroll{0, -std::numeric_limits<double>::infinity()})), JsonError);
}

}  // namespace
}  // namespace zelvo
