/*
 * Tests the JSON layer in both directions: strict reading of single values, objects with required
 * and optional keys, objects that hold one of several named cases, and the exact text the writer
 * produces. A large table sends texts through decodeJson and encodeJson for a type chosen by name,
 * so one row states what is accepted and how it is written back. Two small structs with their own
 * JsonCoder specialisations exercise nested objects and error paths. Failures are told apart by
 * the kind, path and description of JsonError.
 */
#include "core/protocol/json_coder.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace zelvo {
namespace {

using Kind = JsonError::Kind;

// Reads `text` as the named type and writes the result back, so one column
// can state both what is accepted and what it reads as.
using RoundTrip = std::function<std::string(std::string_view)>;

// Since the value is written back in the writer's own form, the result can differ from the input:
// "1.0" read as Int comes back as "1".
template <typename T>
RoundTrip through() {
  return [](std::string_view text) { return encodeJson(decodeJson<T>(text)); };
}

// Built once, on the first call. The keys are the names used in ValueCase::type, and at() throws
// for a name that is not listed, so a new type needs an entry here first.
const std::map<std::string, RoundTrip>& readers() {
  static const std::map<std::string, RoundTrip> table{
      {"Int", through<std::int64_t>()},
      {"Int32", through<std::int32_t>()},
      {"UInt32", through<std::uint32_t>()},
      {"UInt64", through<std::uint64_t>()},
      {"UInt8", through<std::uint8_t>()},
      {"Double", through<double>()},
      {"Bool", through<bool>()},
      {"String", through<std::string>()},
      {"Data", through<Bytes>()},
      {"UUID", through<Uuid>()},
      {"[Int]", through<std::vector<std::int64_t>>()},
  };
  return table;
}

struct ValueCase {
  std::string type;
  std::string text;
  std::optional<std::string> readsAs;  // nothing: refused
  // Looked at only when readsAs is empty. Rows name a kind only where it is typeMismatch; a value
  // of the right type that is out of range or malformed uses this default.
  Kind refusal = Kind::dataCorrupted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ValueCase. Without it, failures would print the parameter as raw bytes or not readably.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.type << " from " << c.text; }

class JsonValueRules : public ::testing::TestWithParam<ValueCase> {};

TEST_P(JsonValueRules, AcceptsOrRefuses) {
  const ValueCase& c = GetParam();
  const RoundTrip& roundTrip = readers().at(c.type);
  if (c.readsAs) {
    EXPECT_EQ(roundTrip(c.text), *c.readsAs);
    return;
  }
  try {
    const std::string got = roundTrip(c.text);
    // FAIL returns from the test body and throws nothing, so the handler below sees only errors
    // from the round trip.
    FAIL() << "accepted as " << got;
  } catch (const JsonError& error) {
    EXPECT_EQ(error.kind(), c.refusal) << error.what();
  }
}

// From 2^53 on, neighbouring integers can share one double, so "9007199254740992.0" is refused as
// Int while the value one lower is accepted. Double rounds instead: 2^53 + 1 reads as 2^53, and
// 2^64 - 1 is written back as 2^64. A null at the top level is a typeMismatch. For Data, "AQID" is
// the bytes 1, 2, 3; "AQI" lacks its padding, and "-_8=" uses the URL alphabet instead of "+/".
INSTANTIATE_TEST_SUITE_P(
    Strictness, JsonValueRules,
    ::testing::Values(
        // integers: whole numbers in range only, never a Bool
        ValueCase{"UInt64", "18446744073709551615", "18446744073709551615"}, ValueCase{"UInt64", "0", "0"},
        ValueCase{"UInt64", "-1", std::nullopt}, ValueCase{"UInt64", "1.5", std::nullopt},
        ValueCase{"UInt64", "18446744073709551616", std::nullopt},
        ValueCase{"UInt64", "true", std::nullopt, Kind::typeMismatch},
        ValueCase{"UInt64", "\"7\"", std::nullopt, Kind::typeMismatch},
        ValueCase{"UInt64", "null", std::nullopt, Kind::typeMismatch},
        ValueCase{"Int", "-9223372036854775808", "-9223372036854775808"},
        ValueCase{"Int", "9223372036854775807", "9223372036854775807"},
        ValueCase{"Int", "9223372036854775808", std::nullopt}, ValueCase{"Int", "-9223372036854775809", std::nullopt},
        ValueCase{"Int", "false", std::nullopt, Kind::typeMismatch},
        // a whole number written with a fraction or exponent, below 2^53
        ValueCase{"Int", "1.0", "1"}, ValueCase{"Int", "-2e3", "-2000"}, ValueCase{"Int", "-0.0", "0"},
        ValueCase{"Int", "9007199254740991.0", "9007199254740991"},
        ValueCase{"Int", "9007199254740992.0", std::nullopt}, ValueCase{"Int", "1e19", std::nullopt},
        ValueCase{"Int", "0.5", std::nullopt}, ValueCase{"Int32", "2147483647", "2147483647"},
        ValueCase{"Int32", "-2147483648", "-2147483648"}, ValueCase{"Int32", "2147483648", std::nullopt},
        ValueCase{"UInt32", "4294967295", "4294967295"}, ValueCase{"UInt32", "4294967296", std::nullopt},
        ValueCase{"UInt8", "255", "255"}, ValueCase{"UInt8", "256", std::nullopt},
        // doubles: any finite number
        ValueCase{"Double", "3", "3"}, ValueCase{"Double", "-2", "-2"}, ValueCase{"Double", "1.5", "1.5"},
        ValueCase{"Double", "18446744073709551615", "18446744073709551616"}, ValueCase{"Double", "-0", "-0"},
        ValueCase{"Double", "0.30000000000000004", "0.30000000000000004"},
        ValueCase{"Double", "9007199254740993", "9007199254740992"}, ValueCase{"UInt64", "-0", "0"},
        ValueCase{"Double", "1e400", std::nullopt}, ValueCase{"Double", "true", std::nullopt, Kind::typeMismatch},
        ValueCase{"Double", "\"1\"", std::nullopt, Kind::typeMismatch},
        // booleans: true and false only
        ValueCase{"Bool", "true", "true"}, ValueCase{"Bool", "false", "false"},
        ValueCase{"Bool", "1", std::nullopt, Kind::typeMismatch},
        ValueCase{"Bool", "\"true\"", std::nullopt, Kind::typeMismatch},
        // strings
        ValueCase{"String", "\"a\\u00e9\\n\"", "\"a\xC3\xA9\\n\""}, ValueCase{"String", "\"\"", "\"\""},
        ValueCase{"String", "3", std::nullopt, Kind::typeMismatch},
        // byte strings: padded standard base64
        ValueCase{"Data", "\"AQID\"", "\"AQID\""}, ValueCase{"Data", "\"+/8=\"", "\"+/8=\""},
        ValueCase{"Data", "\"\"", "\"\""}, ValueCase{"Data", "\"AQI\"", std::nullopt},
        ValueCase{"Data", "\"-_8=\"", std::nullopt}, ValueCase{"Data", "\"AQ ID\"", std::nullopt},
        ValueCase{"Data", "[1,2]", std::nullopt, Kind::typeMismatch},
        // identifiers: either case in, upper case out
        ValueCase{"UUID", "\"00112233-4455-6677-8899-aabbccddeeff\"", "\"00112233-4455-6677-8899-AABBCCDDEEFF\""},
        ValueCase{"UUID", "\"00112233-4455-6677-8899-AaBbCcDdEeFf\"", "\"00112233-4455-6677-8899-AABBCCDDEEFF\""},
        ValueCase{"UUID", "\"00112233445566778899AABBCCDDEEFF\"", std::nullopt},
        ValueCase{"UUID", "\"{00112233-4455-6677-8899-AABBCCDDEEFF}\"", std::nullopt},
        ValueCase{"UUID", "\"00112233-4455-6677-8899-AABBCCDDEEFG\"", std::nullopt},
        // arrays: every element must read
        ValueCase{"[Int]", "[]", "[]"}, ValueCase{"[Int]", "[1, 2 ,3]", "[1,2,3]"},
        ValueCase{"[Int]", "[1,true]", std::nullopt, Kind::typeMismatch},
        ValueCase{"[Int]", "{}", std::nullopt, Kind::typeMismatch},
        // not JSON at all
        ValueCase{"Int", "", std::nullopt}, ValueCase{"Int", "1 2", std::nullopt},
        ValueCase{"Int", "NaN", std::nullopt}, ValueCase{"String", "\"\xFF\"", std::nullopt}));

struct Sample {
  // The defaulted comparison below covers both members, so the tests can compare whole samples.
  std::int64_t number = 0;
  std::optional<std::string> note;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Nests samples in an array, which gives error paths with a key, an index and another key.
struct Holder {
  std::vector<Sample> samples;
  std::optional<Bytes> blob;
};

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, so that namespace is closed
// here and reopened below. It also has to come before the first use of decodeJson or encodeJson
// with Sample.
template <>
struct JsonCoder<Sample> {
  static Sample read(const JsonReader& reader) {
    const JsonObjectReader object = reader.readObject();
    // Braced initialisers are evaluated left to right, so when both keys are bad the error for
    // "number" is the one thrown.
    return Sample{object.required<std::int64_t>("number"), object.optional<std::string>("note")};
  }
  static void write(JsonWriter& writer, const Sample& sample) {
    writer.object([&] {
      writer.field("number", sample.number);
      // An empty optional writes no key at all, not a null, which matches how a missing key is
      // read.
      writer.field("note", sample.note);
    });
  }
};

// Holder is only decoded in these tests, so it has a read and no write.
template <>
struct JsonCoder<Holder> {
  static Holder read(const JsonReader& reader) {
    const JsonObjectReader object = reader.readObject();
    return Holder{object.required<std::vector<Sample>>("samples"), object.optional<Bytes>("blob")};
  }
};

namespace {

TEST(JsonObjectReader, OptionalKeysMissingOrNullReadAsAbsentAndAreNotWritten) {
  EXPECT_EQ(decodeJson<Sample>(R"({"number":1})"), (Sample{1, std::nullopt}));
  EXPECT_EQ(decodeJson<Sample>(R"({"number":1,"note":null})"), (Sample{1, std::nullopt}));
  // The unknown key holds a nested array and object, which must be skipped whole.
  EXPECT_EQ(decodeJson<Sample>(R"({"note":"x","extra":[1,{}],"number":1})"), (Sample{1, "x"}));
  EXPECT_EQ(encodeJson(Sample{1, std::nullopt}), R"({"number":1})");
  EXPECT_EQ(encodeJson(Sample{-1, "x"}), R"({"number":-1,"note":"x"})");
}

TEST(JsonObjectReader, RequiredKeysTellMissingFromNullAndWrongType) {
  // Gives the kind of the error, or nothing when the text is accepted. Both returns spell out the
  // optional because a lambda's deduced return type has to be the same in each.
  const auto kindOf = [](std::string_view text) {
    try {
      decodeJson<Sample>(text);
    } catch (const JsonError& error) {
      return std::optional<Kind>(error.kind());
    }
    return std::optional<Kind>();
  };
  EXPECT_EQ(kindOf(R"({})"), Kind::keyNotFound);
  EXPECT_EQ(kindOf(R"({"Number":1})"), Kind::keyNotFound);
  EXPECT_EQ(kindOf(R"({"number":null})"), Kind::valueNotFound);
  // An optional key forgives a missing value or a null, but not a value of the wrong type.
  EXPECT_EQ(kindOf(R"({"number":1,"note":5})"), Kind::typeMismatch);
  EXPECT_EQ(kindOf(R"([])"), Kind::typeMismatch);
  EXPECT_EQ(kindOf(R"(null)"), Kind::typeMismatch);
}

TEST(JsonObjectReader, LastOfDuplicateKeysCounts) {
  EXPECT_EQ(decodeJson<Sample>(R"({"number":1,"number":2})").number, 2);
}

TEST(JsonError, NamesThePathOfTheFailingValue) {
  try {
    // 2.5 is not a whole number. Array indexes in the path start at 0, so the second sample is
    // samples[1].
    decodeJson<Holder>(R"({"samples":[{"number":1},{"number":2.5}]})");
    FAIL();
  } catch (const JsonError& error) {
    EXPECT_EQ(error.path(), "samples[1].number");
    EXPECT_NE(std::string(error.what()).find("samples[1].number"), std::string::npos);
  }
  try {
    // "AQI" is base64 without its padding, so the text has the right JSON type but cannot be
    // decoded.
    decodeJson<Holder>(R"({"samples":[],"blob":"AQI"})");
    FAIL();
  } catch (const JsonError& error) {
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
    EXPECT_EQ(error.path(), "blob");
  }
}

// The position in this array is the index singleCase returns, so reordering it changes the numbers
// expected in the rows below.
constexpr std::array<std::string_view, 3> kCases{"ping", "pong", "close"};

struct CaseRow {
  std::string text;
  std::optional<std::size_t> index;
};

TEST(JsonObjectReader, SingleCaseCountsOnlyKnownKeys) {
  // In the second row "hello" is unknown and "Ping" differs in case, so only "close" counts,
  // giving index 2. A repeated "ping" counts as one key. With no known key, or two different ones,
  // the object is refused.
  const std::vector<CaseRow> rows{
      {R"({"pong":{}})", 1},
      {R"({"hello":1,"close":{"_0":"x"},"Ping":{}})", 2},
      {R"({"ping":{},"ping":{"a":1}})", 0},
      {R"({})", std::nullopt},
      {R"({"hello":{}})", std::nullopt},
      {R"({"ping":{},"pong":{}})", std::nullopt},
      {R"({"ping":{},"hello":{},"close":{}})", std::nullopt},
  };
  for (const CaseRow& row : rows) {
    SCOPED_TRACE(row.text);
    const JsonDocument document = JsonDocument::parse(row.text);
    if (row.index) {
      EXPECT_EQ(document.root().readObject().singleCase(kCases).index, *row.index);
      continue;
    }
    try {
      document.root().readObject().singleCase(kCases);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& error) {
      EXPECT_EQ(error.kind(), Kind::typeMismatch);
      EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST(JsonObjectReader, SingleCasePayloadMustBeAnObject) {
  for (const std::string text :
       {R"({"ping":null})", R"({"ping":[]})", R"({"ping":true})", R"({"ping":"x"})", R"({"ping":0})"}) {
    SCOPED_TRACE(text);
    const JsonDocument document = JsonDocument::parse(text);
    try {
      document.root().readObject().singleCase(kCases);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& error) {
      EXPECT_EQ(error.kind(), Kind::typeMismatch);
      // A wrong number of keys gives the same kind, so the path is what ties this error to the
      // payload.
      EXPECT_EQ(error.path(), "ping");
    }
  }
}

TEST(JsonDocument, RefusesNestingDeeperThan32) {
  // nested(2) is "[[]]", so the argument is the number of arrays open at the deepest point.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(JsonDocument::parse(nested(32)));
  try {
    // At this depth a parser that recursed without a limit could exhaust its stack, so the refusal
    // has to come while the text is being parsed.
    JsonDocument::parse(nested(100000));
    FAIL();
  } catch (const JsonError& error) {
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
  }
}

TEST(JsonWriter, RefusesNonFiniteDoubles) {
  for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    try {
      // The bad value comes second, after valid output has been produced, so the error must reach
      // the caller instead of a half-written array.
      encodeJson(std::vector<double>{1.0, value});
      ADD_FAILURE() << "wrote " << value;
    } catch (const JsonError& error) {
      EXPECT_EQ(error.kind(), Kind::invalidValue);
    }
  }
}

TEST(JsonWriter, DoublesReadBackExactly) {
  // The values include 5e-324, the smallest positive double, and the largest finite one; too few
  // digits in the text would read back as a neighbouring value.
  for (const double value :
       {0.1, -2.0, 1512.0, 1e300, 5e-324, 123456789.123456789, -0.0, std::numeric_limits<double>::max()}) {
    const std::string text = encodeJson(value);
    EXPECT_EQ(decodeJson<double>(text), value) << text;
  }
  // A whole number is written without a fraction or exponent.
  EXPECT_EQ(encodeJson(1512.0), "1512");
}

struct StringCase {
  std::string input;
  std::string written;
};

TEST(JsonWriter, EscapesAndRepairsStrings) {
  // Invalid UTF-8 is replaced by U+FFFD, the bytes EF BF BD. A sequence that starts correctly but
  // is cut short gives one replacement: E2 82 becomes a single U+FFFD. Bytes that cannot form a
  // valid sequence are replaced one by one, so C0 AF gives two and F4 90 80 80 gives four. The
  // slash and 0x7F are written unescaped. Explicit lengths keep the embedded NUL, and split
  // literals stop a hex escape from taking in the next letter.
  const std::vector<StringCase> rows{
      {"plain", R"("plain")"},
      {"quote\" back\\slash /", R"("quote\" back\\slash /")"},
      {std::string("\n\r\t\b\f\x01\x1f\x7f", 8), "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
      {std::string("nul\0here", 8), R"("nul\u0000here")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\""},  // é € 𝄞 kept
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},                                                       // stray byte
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},                              // cut short at the end
      {"\xE2\x82"
       "x",
       "\"\xEF\xBF\xBD"
       "x\""},                                                                       // cut short in the middle
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
      {"\xF0\x9D\x84", "\"\xEF\xBF\xBD\""},
  };
  for (const StringCase& row : rows) {
    SCOPED_TRACE(row.input);
    const std::string text = encodeJson(row.input);
    EXPECT_EQ(text, row.written);
    boost::system::error_code error;
    // A second parser confirms that the repaired text is valid JSON; the overload with an error
    // code reports a failure without throwing.
    boost::json::parse(text, error);
    EXPECT_FALSE(error) << "not valid JSON: " << text;
  }
}

TEST(JsonWriter, SeparatesNestedValues) {
  JsonWriter writer;
  writer.object([&] {
    writer.field("a", std::vector<std::vector<std::int64_t>>{{1, 2}, {}, {3}});
    writer.objectField("b", [&] {});
    writer.field("c", std::vector<std::string>{"x", "y"});
    // An empty optional must leave neither a key nor a stray comma between "c" and "e", whereas an
    // optional holding false is a value and is written.
    writer.field("d", std::optional<bool>());
    writer.field("e", std::optional<bool>(false));
  });
  EXPECT_EQ(writer.text(), R"({"a":[[1,2],[],[3]],"b":{},"c":["x","y"],"e":false})");
}

}  // namespace
}  // namespace zelvo
