/*
 * Fixes the text names of the protocol's enums, which serve both as their string form and as their
 * JSON form. One template runs each enum through the same conversions in both directions, and
 * further tests cover refused JSON, lists and the order of the listed cases. Renaming a value here
 * would change what is written to JSON.
 */
#include "core/protocol/vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

// Takes value and name pairs and checks toString, fromString and both JSON directions against the
// same name. Only the listed pairs are checked, so a new enum case has to be added to its list by
// hand.
template <typename E>
void expectRawValues(const std::vector<std::pair<E, std::string>>& cases) {
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(toString(value), name);
    EXPECT_EQ(fromString<E>(name), value);
    EXPECT_EQ(encodeJson(value), "\"" + name + "\"");
    EXPECT_EQ(decodeJson<E>("\"" + name + "\""), value);
    // Matching is exact and case-sensitive.
    std::string capitalised = name;
    // Shifts the first letter to upper case, as in left to Left. This relies on each name starting
    // with a lower-case ASCII letter.
    capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
    EXPECT_FALSE(fromString<E>(capitalised));
    EXPECT_FALSE(fromString<E>(name + " "));
    EXPECT_THROW(decodeJson<E>("\"" + capitalised + "\""), JsonError);
  }
  EXPECT_FALSE(fromString<E>(""));
}

TEST(Vocabulary, RawValuesAreTheCaseNames) {
  expectRawValues<MouseButton>({{MouseButton::left, "left"}, {MouseButton::right, "right"}});
  expectRawValues<VideoCodec>({{VideoCodec::hevc, "hevc"}, {VideoCodec::jpeg, "jpeg"}});
  expectRawValues<SpaceDirection>({{SpaceDirection::left, "left"}, {SpaceDirection::right, "right"}});
  expectRawValues<CloseReason>({{CloseReason::userDisconnected, "userDisconnected"},
                                {CloseReason::hostStopped, "hostStopped"},
                                {CloseReason::revoked, "revoked"},
                                {CloseReason::replaced, "replaced"},
                                {CloseReason::displayRemoved, "displayRemoved"},
                                {CloseReason::permissionRevoked, "permissionRevoked"},
                                {CloseReason::sessionLocked, "sessionLocked"},
                                {CloseReason::protocolError, "protocolError"}});
  expectRawValues<DisconnectAction>(
      {{DisconnectAction::nothing, "nothing"}, {DisconnectAction::sleepDisplay, "sleepDisplay"}});
}

TEST(Vocabulary, JsonRefusesUnknownNamesAndOtherTypes) {
  // Each text must fail for both enums: two unknown names, a number, null, and an array that holds
  // a valid codec name but is not itself a string.
  for (const std::string text : {R"("av1")", R"("middle")", R"(0)", R"(null)", R"(["hevc"])"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decodeJson<VideoCodec>(text), JsonError);
    EXPECT_THROW(decodeJson<MouseButton>(text), JsonError);
  }
  // One unknown element fails the whole list.
  EXPECT_THROW(decodeJson<std::vector<VideoCodec>>(R"(["hevc","av1"])"), JsonError);
  // The decoded list keeps the order of the JSON array, here the reverse of the one above.
  EXPECT_EQ(decodeJson<std::vector<VideoCodec>>(R"(["jpeg","hevc"])"),
            (std::vector<VideoCodec>{VideoCodec::jpeg, VideoCodec::hevc}));
}

TEST(Vocabulary, DisconnectActionListsItsCasesInOrder) {
  const std::span<const DisconnectAction> cases = allCases<DisconnectAction>();
  // std::span has no equality operator, so the cases are copied into a vector to compare both
  // content and order.
  EXPECT_EQ(std::vector<DisconnectAction>(cases.begin(), cases.end()),
            (std::vector<DisconnectAction>{DisconnectAction::nothing, DisconnectAction::sleepDisplay}));
}

}  // namespace
}  // namespace zelvo
