/*
 * Checks the JSON form of control messages in both directions. Two tables, one with full payloads
 * and one with sparse ones, go through encoder and decoder and back, while further tables pin the
 * exact text, the looser input that is accepted, and the kind of error for input that is refused.
 * Several tests collect the index of each message they saw and compare the number with caseCount,
 * so a new message case has to be added to those tables too. Both directions use the shared
 * encoder and decoder, and failures arrive as JsonError.
 */
#include "core/protocol/control_message.h"

#include "core/protocol/control_message_decoder.h"
#include "core/protocol/control_message_encoder.h"
#include "core/protocol/json_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using M = ControlMessage;

// Far above 2^53, so an integer that passed through a double on its way would come back changed.
constexpr std::uint64_t u64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t i64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64Min = std::numeric_limits<std::int64_t>::min();
// The lower bound of a signed 32-bit field. One past the upper bound, 2147483648, is among the
// refused texts.
constexpr std::int32_t i32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t u32Max = std::numeric_limits<std::uint32_t>::max();

// Reads either letter case. The encoder writes upper case, so an id given as "abcdef01-..."
// appears as "ABCDEF01-..." in the exact texts.
Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

// Shared by many rows. The accepted texts also spell it with lower-case letters and must still
// give this value.
const Uuid kId = uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

// Throws JsonError for a message that JSON cannot express, such as one holding a NaN.
std::string encode(const ControlMessage& message) { return ControlMessageEncoder::shared().encode(message); }
// Throws JsonError for text that is not exactly one message. The tests that expect this catch it
// themselves, and elsewhere it fails the test.
ControlMessage decode(std::string_view text) { return ControlMessageDecoder::shared().decode(text); }

// The name holds quotes, a backslash and a multi-byte character, so each round trip also tests
// string escaping. The bounds mix a negative fraction with whole numbers. Only isPhone varies,
// because it is the optional field.
DisplayInfo display(std::optional<bool> isPhone) {
  return DisplayInfo{u32Max, "Bildschirm \"1\" \xE2\x80\x94 \\", Rect{-1920.5, 0, 1512, 982.25}, i64Max, i64Min,
                     isPhone};
}

// An absent bundleID and an empty one are different values. The full table uses "" and the sparse
// table nullopt, so both have to survive the trip.
RunningApp app(std::int32_t pid, Bytes icon, std::optional<std::string> bundleID, std::optional<bool> running) {
  return RunningApp{pid, "Text Editor", std::move(icon), true, std::move(bundleID), running};
}

// The label does double duty: it must equal caseName() and also be the outer key of the encoded
// text.
struct Case {
  std::string label;
  ControlMessage message;
};

// Every case, with extreme integers and every optional present.
std::vector<Case> fullMessages() {
  // Row order matters here: the position of a row must equal the index() of its message, so a new
  // case goes in at the place where ControlMessage declares it. Values such as 19.5 / 9.0 and
  // 1e-300 come back equal only if doubles are written with enough digits.
  return {
      {"clientHello", M::ClientHello{i64Min, {VideoCodec::hevc, VideoCodec::jpeg}, "2.0 (\xF0\x9F\x90\xA2)"}},
      {"displays", M::Displays{{display(true), display(false)}, u32Max}},
      {"geometry", M::Geometry{u64Max, display(true)}},
      {"codecConfig", M::CodecConfig{u64Max, VideoCodec::jpeg, i64Max, i64Min, {Bytes{}, Bytes{0x40, 0x01, 0xFF}}}},
      {"inputState", M::InputState{true, "accessibility\nmissing"}},
      {"streamStopped", M::StreamStopped{"display gone"}},
      {"geometryAck", M::GeometryAck{u64Max}},
      {"frameAck", M::FrameAck{u64Max}},
      {"requestKeyframe", M::RequestKeyframe{}},
      {"input", M::Input{u64Max, u64Max - 1, InputAction{InputAction::Key{KeyCode::upArrow, true, Modifiers{255}}}}},
      {"text", M::Text{uuid("ffffffff-0000-4000-8000-0123456789ab"), "h\xC3\xA9llo\t\"w\""}},
      {"selectDisplay", M::SelectDisplay{u32Max}},
      {"viewport", M::Viewport{Rect{0.125, 0.25, 0.5, 1e-300}}},
      {"region", M::Region{Rect{0.1, 0.2, 0.3, 0.4}, u64Max}},
      {"phoneDisplay", M::PhoneDisplay{true, 19.5 / 9.0}},
      {"phoneDisplayExclusive", M::PhoneDisplayExclusive{true}},
      {"phoneDisplayState", M::PhoneDisplayState{true, true}},
      {"apps",
       M::Apps{{app(std::numeric_limits<std::int32_t>::max(), Bytes{0x89, 'P', 'N', 'G'}, "org.gnome.TextEditor", true),
                app(i32Min, Bytes{}, "", false)}}},
      {"activateApp", M::ActivateApp{i32Min}},
      {"pinnedApps", M::PinnedApps{{"org.gnome.Nautilus", "", "firefox-esr"}}},
      {"openApp", M::OpenApp{"org.gnome.Calculator"}},
      {"space", M::Space{u64Max, SpaceDirection::right}},
      {"spaceResult", M::SpaceResult{u64Max, true}},
      {"clipboard", M::Clipboard{"copied", Bytes{0, 1, 2, 3, 4}, true}},
      {"clipboardSync", M::ClipboardSync{true}},
      {"fileStart", M::FileStart{kId, "r\xC3\xA9sum\xC3\xA9.pdf", i64Max}},
      {"fileDone", M::FileDone{kId, "report.pdf", "disk full"}},
      {"fileProgress", M::FileProgress{kId, i64Max}},
      {"fileCancel", M::FileCancel{kId}},
      {"audioListen", M::AudioListen{true}},
      {"audioState", M::AudioState{true, 48000, i64Max, "no monitor"}},
      {"dictation", M::Dictation{kId, u64Max, "hello world", true}},
      {"dictationStopped", M::DictationStopped{kId, "stopped"}},
      {"disconnectAction", M::DisconnectAction{DisconnectAction::sleepDisplay}},
      {"ping", M::Ping{u64Max}},
      {"pong", M::Pong{u64Max}},
      {"close", M::Close{CloseReason::protocolError}},
  };
}

// Every case with optionals absent, lists empty and the smallest values.
std::vector<Case> sparseMessages() {
  // Rows follow the same order as the full table, but only coverage is checked for this one.
  // Fields without an optional still appear with zero, false or empty text, which must be written
  // out rather than dropped. Signed fields such as a file size also take their lowest value here,
  // so the minus sign and all the digits have to survive.
  return {
      {"clientHello", M::ClientHello{0, {}, ""}},
      {"displays", M::Displays{{display(std::nullopt)}, std::nullopt}},
      {"geometry", M::Geometry{0, display(std::nullopt)}},
      {"codecConfig", M::CodecConfig{0, VideoCodec::hevc, 0, 0, {}}},
      {"inputState", M::InputState{false, std::nullopt}},
      {"streamStopped", M::StreamStopped{""}},
      {"geometryAck", M::GeometryAck{0}},
      {"frameAck", M::FrameAck{0}},
      {"requestKeyframe", M::RequestKeyframe{}},
      {"input", M::Input{0, 0, InputAction{InputAction::ReleaseAll{}}}},
      {"text", M::Text{Uuid{}, ""}},
      {"selectDisplay", M::SelectDisplay{0}},
      {"viewport", M::Viewport{std::nullopt}},
      {"region", M::Region{std::nullopt, 0}},
      {"phoneDisplay", M::PhoneDisplay{false, -0.0}},
      {"phoneDisplayExclusive", M::PhoneDisplayExclusive{false}},
      {"phoneDisplayState", M::PhoneDisplayState{false, false}},
      {"apps", M::Apps{{app(1, Bytes{}, std::nullopt, std::nullopt)}}},
      {"activateApp", M::ActivateApp{0}},
      {"pinnedApps", M::PinnedApps{{}}},
      {"openApp", M::OpenApp{""}},
      {"space", M::Space{0, SpaceDirection::left}},
      {"spaceResult", M::SpaceResult{0, false}},
      {"clipboard", M::Clipboard{std::nullopt, std::nullopt, false}},
      {"clipboardSync", M::ClipboardSync{false}},
      {"fileStart", M::FileStart{kId, "", i64Min}},
      {"fileDone", M::FileDone{kId, std::nullopt, std::nullopt}},
      {"fileProgress", M::FileProgress{kId, i64Min}},
      {"fileCancel", M::FileCancel{Uuid{}}},
      {"audioListen", M::AudioListen{false}},
      {"audioState", M::AudioState{false, 0, i64Min, std::nullopt}},
      {"dictation", M::Dictation{kId, 0, "", false}},
      {"dictationStopped", M::DictationStopped{kId, ""}},
      {"disconnectAction", M::DisconnectAction{DisconnectAction::nothing}},
      {"ping", M::Ping{0}},
      {"pong", M::Pong{0}},
      {"close", M::Close{CloseReason::userDisconnected}},
  };
}

// Ties three things together: the position in the full table, the index of the variant and the
// name used as JSON key.
TEST(ControlMessageTest, CaseNamesFollowDeclarationOrder) {
  const auto full = fullMessages();
  // Stops the test on a missing or extra row, which would otherwise shift the rows after it and
  // report a mismatch for each.
  ASSERT_EQ(full.size(), ControlMessage::caseCount);
  // The number is written out, so adding or removing a case fails here until someone updates it
  // together with the tables.
  ASSERT_EQ(ControlMessage::caseCount, 37u);
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(full[i].message.index(), i) << full[i].label;
    EXPECT_EQ(full[i].message.caseName(), full[i].label);
  }
}

// Goes from message to text to message to text, and compares both the two messages and the two
// texts.
TEST(ControlMessageTest, EveryCaseRoundTripsWithOptionalsPresentAndAbsent) {
  for (const auto& table : {fullMessages(), sparseMessages()}) {
    // Starts afresh for each table, so full and sparse rows must each cover every case on their
    // own. A set also shows when a duplicated row hides a missing one, which a row count would
    // not.
    std::set<std::size_t> covered;
    for (const auto& [label, message] : table) {
      SCOPED_TRACE(label);
      covered.insert(message.index());
      // The check below uses rfind with position 0, which can match only at the start of the text.
      // The opening brace after the colon also shows that the payload is an object, even when it
      // has no fields.
      const std::string text = encode(message);
      // The case name is the one outer key.
      EXPECT_EQ(text.rfind("{\"" + label + "\":{", 0), 0u) << text;
      const ControlMessage back = decode(text);
      EXPECT_EQ(back, message) << text;
      // Sees differences that comparing messages cannot. For instance -0.0 equals 0.0, so a sign
      // that was written but lost on reading shows up only in the text.
      EXPECT_EQ(encode(back), text);
    }
    EXPECT_EQ(covered.size(), ControlMessage::caseCount);
  }
}

TEST(ControlMessageTest, OptionalsAbsentAreLeftOutAndNeverWrittenAsNull) {
  for (const auto& [label, message] : sparseMessages()) {
    // Searches the whole text, strings included, so a sparse row must not contain the word "null"
    // in a name or value.
    EXPECT_EQ(encode(message).find("null"), std::string::npos) << label;
  }
  // The round trips prove something only if equality can tell messages apart. This pair shares a
  // case but differs in payload.
  EXPECT_NE(fullMessages()[0].message, sparseMessages()[0].message);
  // A rectangle of zeros is a value and must not count as an absent one.
  EXPECT_NE(ControlMessage(M::Viewport{Rect{}}), ControlMessage(M::Viewport{std::nullopt}));
  // The payloads are equal, so only the case can make the difference.
  EXPECT_NE(ControlMessage(M::Ping{1}), ControlMessage(M::Pong{1}));
}

// Holds for both directions: the message must give exactly this text, and the text must give the
// message back.
struct Exact {
  ControlMessage message;
  std::string text;
};

TEST(ControlMessageTest, WritesTheExactCompactForm) {
  // Object keys have a fixed order and no spaces around them, and an unnamed payload goes under
  // "_0". Whole doubles lose their fraction, so a width of 1512.0 is written 1512. Bytes become
  // padded standard Base64: FB FF gives "+/8=", with the slash left unescaped. An empty image is
  // written as "", while an absent one has no key at all.
  const Exact cases[] = {
      {M::Ping{42}, R"({"ping":{"_0":42}})"},
      {M::Pong{u64Max}, R"({"pong":{"_0":18446744073709551615}})"},
      {M::RequestKeyframe{}, R"({"requestKeyframe":{}})"},
      {M::Viewport{std::nullopt}, R"({"viewport":{}})"},
      {M::Close{CloseReason::hostStopped}, R"({"close":{"_0":"hostStopped"}})"},
      {M::Input{3, 17, InputAction{InputAction::Key{KeyCode::a, true, Modifiers{9}}}},
       R"({"input":{"revision":3,"sequence":17,"action":{"key":{"_0":0,"down":true,"modifiers":9}}}})"},
      {M::FileDone{kId, "report.pdf", std::nullopt},
       R"({"fileDone":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","savedAs":"report.pdf"}})"},
      {M::FileDone{kId, std::nullopt, std::nullopt}, R"({"fileDone":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF"}})"},
      {M::FileCancel{uuid("abcdef01-2345-6789-abcd-ef0123456789")},
       R"({"fileCancel":{"id":"ABCDEF01-2345-6789-ABCD-EF0123456789"}})"},
      {M::Clipboard{std::nullopt, Bytes{}, false}, R"({"clipboard":{"image":"","paste":false}})"},
      {M::Clipboard{"hi", Bytes{0xFB, 0xFF}, true}, R"({"clipboard":{"text":"hi","image":"+/8=","paste":true}})"},
      {M::Region{std::nullopt, 5}, R"({"region":{"fromSequence":5}})"},
      {M::Displays{{}, 7}, R"({"displays":{"_0":[],"selected":7}})"},
      {M::ClientHello{1, {VideoCodec::hevc, VideoCodec::jpeg}, "2.0"},
       R"({"clientHello":{"protocolVersion":1,"codecs":["hevc","jpeg"],"appVersion":"2.0"}})"},
      {M::ActivateApp{-5}, R"({"activateApp":{"pid":-5}})"},
      {M::DisconnectAction{DisconnectAction::sleepDisplay}, R"({"disconnectAction":{"_0":"sleepDisplay"}})"},
      {M::CodecConfig{2, VideoCodec::hevc, 1920, 1080, {Bytes{1, 2, 3}}},
       R"({"codecConfig":{"revision":2,"codec":"hevc","width":1920,"height":1080,"parameterSets":["AQID"]}})"},
      {M::Geometry{4, DisplayInfo{69733378, "Built-in", Rect{0, 0, 1512, 982}, 3024, 1964, false}},
       R"({"geometry":{"revision":4,"display":{"id":69733378,"name":"Built-in","bounds":)"
       R"({"x":0,"y":0,"width":1512,"height":982},"pixelWidth":3024,"pixelHeight":1964,"isPhoneDisplay":false}}})"},
      {M::InputState{false, "locked"}, R"({"inputState":{"allowed":false,"reason":"locked"}})"},
      {M::StreamStopped{"gone"}, R"({"streamStopped":{"reason":"gone"}})"},
      {M::GeometryAck{8}, R"({"geometryAck":{"revision":8}})"},
      {M::FrameAck{9}, R"({"frameAck":{"sequence":9}})"},
      {M::Text{kId, "hi"}, R"({"text":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","value":"hi"}})"},
      {M::SelectDisplay{2}, R"({"selectDisplay":{"id":2}})"},
      {M::Viewport{Rect{0.5, 0, 0.25, 1}}, R"({"viewport":{"region":{"x":0.5,"y":0,"width":0.25,"height":1}}})"},
      {M::PhoneDisplay{true, 0.5}, R"({"phoneDisplay":{"enabled":true,"aspect":0.5}})"},
      {M::PhoneDisplayExclusive{true}, R"({"phoneDisplayExclusive":{"_0":true}})"},
      {M::PhoneDisplayState{true, false}, R"({"phoneDisplayState":{"active":true,"exclusive":false}})"},
      {M::Apps{{RunningApp{12, "Files", Bytes{1}, true, "org.gnome.Nautilus", true}}},
       R"({"apps":{"_0":[{"pid":12,"name":"Files","icon":"AQ==","isActive":true,)"
       R"("bundleID":"org.gnome.Nautilus","isRunning":true}]}})"},
      {M::PinnedApps{{"a", "b"}}, R"({"pinnedApps":{"_0":["a","b"]}})"},
      {M::OpenApp{"org.gnome.Calculator"}, R"({"openApp":{"bundleID":"org.gnome.Calculator"}})"},
      {M::Space{3, SpaceDirection::right}, R"({"space":{"id":3,"direction":"right"}})"},
      {M::SpaceResult{3, true}, R"({"spaceResult":{"id":3,"forwarded":true}})"},
      {M::ClipboardSync{false}, R"({"clipboardSync":{"_0":false}})"},
      {M::FileStart{kId, "a.txt", 10},
       R"({"fileStart":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","name":"a.txt","size":10}})"},
      {M::FileProgress{kId, 5}, R"({"fileProgress":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","received":5}})"},
      {M::AudioListen{true}, R"({"audioListen":{"_0":true}})"},
      {M::AudioState{true, 48000, 2, "off"},
       R"({"audioState":{"active":true,"sampleRate":48000,"channels":2,"reason":"off"}})"},
      {M::Dictation{kId, 6, "hey", false},
       R"({"dictation":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","revision":6,"text":"hey","commit":false}})"},
      {M::DictationStopped{kId, "ended"},
       R"({"dictationStopped":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","reason":"ended"}})"},
  };
  // Coverage is counted here as well, so a new case also needs its exact text in this table.
  std::set<std::size_t> covered;
  for (const auto& [message, text] : cases) {
    covered.insert(message.index());
    EXPECT_EQ(encode(message), text);
    EXPECT_EQ(decode(text), message) << text;
  }
  EXPECT_EQ(covered.size(), ControlMessage::caseCount);
}

// Checked for reading only, because most of these texts differ from what the encoder writes.
struct Accepted {
  std::string text;
  ControlMessage expected;
};

TEST(ControlMessageTest, ReadsAnyKeyOrderSpacingAndNullOptionals) {
  const Accepted cases[] = {
      {R"({"requestKeyframe":{}})", M::RequestKeyframe{}},
      {R"({"requestKeyframe":{"x":1}})", M::RequestKeyframe{}},
      {R"({"viewport":{"region":null}})", M::Viewport{std::nullopt}},
      {R"({"region":{"fromSequence":5}})", M::Region{std::nullopt, 5}},
      {R"({"region":{"_0":null,"fromSequence":5}})", M::Region{std::nullopt, 5}},
      {R"({"ping":{"_0":7},"hello":1})", M::Ping{7}},
      {R"({"hello":{"_0":1},"ping":{"_0":7}})", M::Ping{7}},
      {R"({"displays":{"_0":[]}})", M::Displays{{}, std::nullopt}},
      {R"({"displays":{"_0":[],"selected":null}})", M::Displays{{}, std::nullopt}},
      {R"({"fileCancel":{"id":"00112233-4455-6677-8899-aabbccddeeff"}})", M::FileCancel{kId}},
      {" {\n \"frameAck\" : { \"extra\" : [1,2], \"sequence\" : 18446744073709551615 } }\t", M::FrameAck{u64Max}},
      {R"({"space":{"direction":"left","id":9}})", M::Space{9, SpaceDirection::left}},
      {R"({"phoneDisplay":{"aspect":2,"enabled":true}})", M::PhoneDisplay{true, 2.0}},
      {R"({"audioState":{"active":true,"sampleRate":44100,"channels":2,"reason":null}})",
       M::AudioState{true, 44100, 2, std::nullopt}},
      {R"({"clipboard":{"paste":false,"image":"AAE=","text":null}})", M::Clipboard{std::nullopt, Bytes{0, 1}, false}},
      {R"({"input":{"action":{"releaseAll":{}},"sequence":2,"revision":1}})",
       M::Input{1, 2, InputAction{InputAction::ReleaseAll{}}}},
      {R"({"input":{"revision":1,"sequence":2,"action":{"key":{"_0":126,"down":false,"modifiers":255}}}})",
       M::Input{1, 2, InputAction{InputAction::Key{KeyCode::upArrow, false, Modifiers{255}}}}},
      {R"({"text":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","value":"\u00e9\ud83d\udc22"}})",
       M::Text{kId, "\xC3\xA9\xF0\x9F\x90\xA2"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(decode(text), expected) << text;
  }
}

// Pairs a text with the kind of error it must raise. The message wording is left open, so it can
// change without touching the table.
struct Refused {
  std::string text;
  JsonError::Kind kind;
};

// Compared with description() character for character, so the wording here and in the decoder must
// change together.
constexpr std::string_view kSingleKey = "Invalid number of keys found, expected one.";

TEST(ControlMessageTest, RefusesMoreOrFewerThanOneKnownOuterKey) {
  // Only known keys count. The texts have two, none, none and two of them: "hello" and "other"
  // neither fill the place of a message nor make one too many.
  for (const char* text : {R"({"ping":{"_0":7},"pong":{"_0":7}})", R"({})", R"({"hello":{}})",
                           R"({"requestKeyframe":{},"close":{"_0":"revoked"},"other":1})"}) {
    // Caught by hand because EXPECT_THROW would check the type alone, not the kind and the
    // description.
    try {
      decode(text);
      ADD_FAILURE() << "decoded " << text;
    } catch (const JsonError& error) {
      EXPECT_EQ(error.kind(), JsonError::Kind::typeMismatch) << text;
      EXPECT_EQ(error.description(), kSingleKey) << text;
    }
  }
}

TEST(ControlMessageTest, RefusesAnythingButExactlyAMessage) {
  using K = JsonError::Kind;
  // Text that is not JSON, or a value of the right type that does not fit, is dataCorrupted. A
  // wrong JSON type is typeMismatch, a missing required key keyNotFound, and null for a required
  // value valueNotFound. Number limits are tested one past the end: 4294967296 is 2^32, and
  // modifiers stop at 255. Base64 must be padded, so "AAE" fails where "AAE=" is accepted. In the
  // last row C3 opens a two-byte character, but 28 cannot continue it.
  const Refused cases[] = {
      {"", K::dataCorrupted},
      {"null", K::typeMismatch},
      {"[]", K::typeMismatch},
      {R"([{"ping":{"_0":1}}])", K::typeMismatch},
      {R"({"ping":{"_0":1}} x)", K::dataCorrupted},
      {R"({"requestKeyframe":null})", K::typeMismatch},
      {R"({"requestKeyframe":true})", K::typeMismatch},
      {R"({"requestKeyframe":[]})", K::typeMismatch},
      {R"({"ping":{}})", K::keyNotFound},
      {R"({"ping":{"_0":null}})", K::valueNotFound},
      {R"({"ping":{"_0":-1}})", K::dataCorrupted},
      {R"({"ping":{"_0":1.5}})", K::dataCorrupted},
      {R"({"ping":{"_0":18446744073709551616}})", K::dataCorrupted},
      {R"({"ping":{"_0":true}})", K::typeMismatch},
      {R"({"ping":{"_0":"7"}})", K::typeMismatch},
      {R"({"selectDisplay":{"id":4294967296}})", K::dataCorrupted},
      {R"({"activateApp":{"pid":2147483648}})", K::dataCorrupted},
      {R"({"fileStart":{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","name":"a","size":9223372036854775808}})",
       K::dataCorrupted},
      {R"({"clientHello":{"protocolVersion":1,"codecs":["hevc","av1"],"appVersion":"2.0"}})", K::dataCorrupted},
      {R"({"clientHello":{"protocolVersion":1,"codecs":["HEVC"],"appVersion":"2.0"}})", K::dataCorrupted},
      {R"({"clientHello":{"protocolVersion":1,"codecs":"hevc","appVersion":"2.0"}})", K::typeMismatch},
      {R"({"close":{"_0":"HostStopped"}})", K::dataCorrupted},
      {R"({"phoneDisplayState":{"active":1,"exclusive":false}})", K::typeMismatch},
      {R"({"clipboard":{"image":"AAE","paste":false}})", K::dataCorrupted},
      {R"({"clipboard":{"image":"AA E=","paste":false}})", K::dataCorrupted},
      {R"({"clipboard":{"text":"x"}})", K::keyNotFound},
      {R"({"fileCancel":{"id":"00112233445566778899AABBCCDDEEFF"}})", K::dataCorrupted},
      {R"({"fileCancel":{"id":"{00112233-4455-6677-8899-AABBCCDDEEFF}"}})", K::dataCorrupted},
      {R"({"input":{"revision":1,"sequence":2,"action":{"key":{"_0":52,"down":true,"modifiers":0}}}})",
       K::dataCorrupted},
      {R"({"input":{"revision":1,"sequence":2,"action":{"key":{"_0":0,"down":true,"modifiers":256}}}})",
       K::dataCorrupted},
      {R"({"input":{"revision":1,"sequence":2,"action":{"button":{"_0":"middle","down":true,"clickCount":1}}}})",
       K::dataCorrupted},
      {R"({"input":{"revision":1,"sequence":2,"action":{"releaseAll":{},"scroll":{"dx":0,"dy":0}}}})", K::typeMismatch},
      {R"({"displays":{"_0":[{"id":1,"name":"a","bounds":{"x":0,"y":0,"width":1},"pixelWidth":1,"pixelHeight":1}]}})",
       K::keyNotFound},
      {R"({"apps":{"_0":[{"pid":1,"name":"a","isActive":true}]}})", K::keyNotFound},
      {R"({"viewport":{"region":{"x":0,"y":0,"width":1,"height":"1"}}})", K::typeMismatch},
      {"{\"streamStopped\":{\"reason\":\"\xC3\x28\"}}", K::dataCorrupted},
  };
  for (const auto& [text, kind] : cases) {
    try {
      decode(text);
      // Reached only when decode returned normally, and the loop then goes on with the next text.
      ADD_FAILURE() << "decoded " << text;
    } catch (const JsonError& error) {
      // what() is printed on a mismatch, to show which rule the decoder applied instead.
      EXPECT_EQ(error.kind(), kind) << text << ": " << error.what();
    }
  }
}

TEST(ControlMessageTest, DeeplyNestedTextFailsCleanly) {
  // The brackets balance, so the text is well-formed JSON and only its depth or the array type can
  // be refused. A decoder that recursed once per bracket without a limit could exhaust the stack.
  const std::string text = R"({"requestKeyframe":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // The kind is left open: refusing the depth and refusing an array as payload both satisfy the
  // test.
  EXPECT_THROW(decode(text), JsonError);
}

// JSON has no notation for NaN or infinity, so the encoder must throw instead of writing text that
// no reader accepts.
TEST(ControlMessageTest, NonFiniteNumbersCannotBeWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The bad number sits at different depths: directly in a message, in an optional rectangle, in
  // an input action and in the bounds of a display. Each of these paths has to report it.
  const ControlMessage cases[] = {
      M::PhoneDisplay{true, nan},
      M::AudioState{true, inf, 2, std::nullopt},
      M::Viewport{Rect{0, 0, -inf, 1}},
      M::Region{Rect{nan, 0, 1, 1}, 1},
      M::Input{1, 1, InputAction{InputAction::MoveRelative{inf, 0}}},
      M::Geometry{1, DisplayInfo{1, "a", Rect{0, 0, nan, 1}, 1, 1, std::nullopt}},
  };
  for (const auto& message : cases) {
    try {
      encode(message);
      ADD_FAILURE() << "encoded " << message.caseName();
    } catch (const JsonError& error) {
      // This kind belongs to writing. The tables of refused texts do not expect it from the
      // decoder.
      EXPECT_EQ(error.kind(), JsonError::Kind::invalidValue) << message.caseName();
    }
  }
}

// The byte FF occurs nowhere in valid UTF-8, so it cannot be copied into the JSON as it is. The
// encoder must neither throw nor produce text that the decoder then refuses.
TEST(ControlMessageTest, TextThatIsNotUtf8StillEncodesAndDecodes) {
  const ControlMessage message = M::StreamStopped{"bad \xFF byte"};
  const ControlMessage back = decode(encode(message));
  // std::get throws if the message came back as another case. The reference points into back,
  // which has to outlive it.
  const auto& reason = std::get<M::StreamStopped>(back).reason;
  // Only the text before the bad byte is pinned. What stands in its place is left open, as long as
  // the raw byte is gone.
  EXPECT_EQ(reason.rfind("bad ", 0), 0u);
  EXPECT_EQ(reason.find('\xFF'), std::string::npos);
}

}  // namespace
}  // namespace zelvo
