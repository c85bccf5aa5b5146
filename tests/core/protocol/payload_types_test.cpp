/*
 * Checks the JSON form of three payload structs: the exact text written, the value read back, and
 * the kind of error raised for each sort of bad input. Encoded text is compared as a whole string,
 * so key order and the leaving out of absent optionals are part of what is fixed. Decoding is
 * looser: keys may come in another order, and null counts as absent for an optional but is an
 * error for a required field.
 */
#include "core/protocol/display_info.h"
#include "core/protocol/rect.h"
#include "core/protocol/running_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using Kind = JsonError::Kind;

// Turns a failed decode into its error kind, so that a test can compare it in one line. Exceptions
// other than JsonError pass through and fail the test by themselves.
template <typename T>
Kind refusalOf(std::string_view text) {
  try {
    decodeJson<T>(text);
  } catch (const JsonError& error) {
    return error.kind();
  }
  // Reached only when the decode did not throw. The kind returned below merely satisfies the
  // signature, as the test has already been marked as failed.
  ADD_FAILURE() << "accepted " << text;
  return Kind::invalidValue;
}

TEST(Rect, JsonForm) {
  EXPECT_EQ(encodeJson(Rect{0, 0, 1512, 982}), R"({"x":0,"y":0,"width":1512,"height":982})");
  // Reordered keys are matched by name and the unknown key z is ignored.
  EXPECT_EQ(decodeJson<Rect>(R"({"height":4,"width":3,"y":2,"x":1,"z":5})"), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(decodeJson<Rect>(R"({"x":0.25,"y":-1e-3,"width":1.5E2,"height":7})"), (Rect{0.25, -0.001, 150, 7}));
  EXPECT_EQ(refusalOf<Rect>(R"({"x":1,"y":2,"width":3})"), Kind::keyNotFound);
  EXPECT_EQ(refusalOf<Rect>(R"({"x":1,"y":2,"width":3,"height":null})"), Kind::valueNotFound);
  EXPECT_EQ(refusalOf<Rect>(R"({"x":1,"y":2,"width":3,"height":"4"})"), Kind::typeMismatch);
  EXPECT_EQ(refusalOf<Rect>(R"([1,2,3,4])"), Kind::typeMismatch);
}

TEST(Rect, NaNEqualsNothingAndIsNotWritten) {
  const Rect withNaN{std::numeric_limits<double>::quiet_NaN(), 0, 1, 1};
  // NaN compares unequal to itself, so a Rect holding one differs even from itself. JSON has no
  // number for NaN or infinity, hence the refusals below.
  EXPECT_NE(withNaN, withNaN);
  EXPECT_THROW(encodeJson(withNaN), JsonError);
  EXPECT_THROW(encodeJson(Rect{0, 0, std::numeric_limits<double>::infinity(), 1}), JsonError);
}

TEST(DisplayInfo, OptionalFlagIsOmittedOnlyWhenAbsent) {
  DisplayInfo display{.id = 69733632,
                      .name = "Built-in Retina",
                      .bounds = {0, 0, 1512, 982},
                      .pixelWidth = 3024,
                      .pixelHeight = 1964,
                      .isPhoneDisplay = std::nullopt};
  const std::string absent = encodeJson(display);
  EXPECT_EQ(absent, R"({"id":69733632,"name":"Built-in Retina","bounds":{"x":0,"y":0,"width":1512,"height":982},)"
                    R"("pixelWidth":3024,"pixelHeight":1964})");
  EXPECT_EQ(decodeJson<DisplayInfo>(absent), display);

  display.isPhoneDisplay = false;
  const std::string present = encodeJson(display);
  // A flag that is set to false must still be written, since leaving it out would read back as
  // absent.
  EXPECT_NE(present.find(R"("isPhoneDisplay":false)"), std::string::npos);
  EXPECT_EQ(decodeJson<DisplayInfo>(present), display);

  const DisplayInfo fromNull = decodeJson<DisplayInfo>(
      R"({"id":1,"name":"","bounds":{"x":0,"y":0,"width":1,"height":1},"pixelWidth":1,"pixelHeight":1,)"
      R"("isPhoneDisplay":null})");
  EXPECT_FALSE(fromNull.isPhoneDisplay);
}

TEST(DisplayInfo, RefusesIdentifiersOutsideUInt32AndNestedFailures) {
  const std::string rest = R"("name":"d","pixelWidth":1,"pixelHeight":1)";
  const std::string bounds = R"("bounds":{"x":0,"y":0,"width":1,"height":1})";
  // 4294967295 is 2^32 - 1, the largest id that fits. One more, or -1, is still a JSON number but
  // out of range, so it counts as corrupted data and not as a wrong type.
  EXPECT_EQ(decodeJson<DisplayInfo>("{\"id\":4294967295," + rest + "," + bounds + "}").id, 4294967295u);
  EXPECT_EQ(refusalOf<DisplayInfo>("{\"id\":4294967296," + rest + "," + bounds + "}"), Kind::dataCorrupted);
  EXPECT_EQ(refusalOf<DisplayInfo>("{\"id\":-1," + rest + "," + bounds + "}"), Kind::dataCorrupted);
  // The missing height sits inside bounds, and its error kind must come through the outer decode
  // unchanged.
  EXPECT_EQ(refusalOf<DisplayInfo>("{\"id\":1," + rest + R"(,"bounds":{"x":0,"y":0,"width":1}})"), Kind::keyNotFound);
  EXPECT_EQ(refusalOf<DisplayInfo>("{\"id\":1," + rest + "," + bounds + R"(,"isPhoneDisplay":1})"), Kind::typeMismatch);
}

TEST(DisplayInfo, IdentityIsTheIdButEqualityCoversEveryField) {
  DisplayInfo first;
  first.id = 7;
  first.name = "Left";
  DisplayInfo second = first;
  second.name = "Right";
  EXPECT_NE(first, second);
  EXPECT_EQ(first.id, second.id);
}

TEST(RunningApp, IconIsRequiredBase64AndOptionalsAreOmittedWhenAbsent) {
  RunningApp app;
  app.pid = 412;
  app.name = "Notes";
  app.isActive = true;
  const std::string text = encodeJson(app);
  EXPECT_EQ(text, R"({"pid":412,"name":"Notes","icon":"","isActive":true})");
  EXPECT_EQ(decodeJson<RunningApp>(text), app);

  app.icon = {0x89, 'P', 'N', 'G', 0x00, 0xFF};
  app.bundleID = "org.gnome.TextEditor";
  app.isRunning = false;
  const std::string full = encodeJson(app);
  // Six icon bytes make exactly two base64 groups of three, so the text has eight characters and
  // no padding.
  EXPECT_EQ(full, R"({"pid":412,"name":"Notes","icon":"iVBORwD/","isActive":true,)"
                  R"("bundleID":"org.gnome.TextEditor","isRunning":false})");
  EXPECT_EQ(decodeJson<RunningApp>(full), app);
  EXPECT_EQ(app.id(), 412);

  EXPECT_EQ(refusalOf<RunningApp>(R"({"pid":1,"name":"x","isActive":false})"), Kind::keyNotFound);
  // Seven characters without padding are not whole groups of four, so the icon is refused.
  EXPECT_EQ(refusalOf<RunningApp>(R"({"pid":1,"name":"x","icon":"iVBORwD","isActive":false})"), Kind::dataCorrupted);
  // 2147483648 is 2^31, one past the largest signed 32-bit value.
  EXPECT_EQ(refusalOf<RunningApp>(R"({"pid":2147483648,"name":"x","icon":"","isActive":false})"), Kind::dataCorrupted);
  EXPECT_EQ(refusalOf<RunningApp>(R"({"pid":1,"name":"x","icon":"","isActive":0})"), Kind::typeMismatch);
  const RunningApp fromNulls =
      decodeJson<RunningApp>(R"({"pid":-1,"name":"x","icon":"","isActive":false,"bundleID":null,"isRunning":null})");
  EXPECT_EQ(fromNulls.pid, -1);
  EXPECT_FALSE(fromNulls.bundleID);
  EXPECT_FALSE(fromNulls.isRunning);
}

}  // namespace
}  // namespace zelvo
