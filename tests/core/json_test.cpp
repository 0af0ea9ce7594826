/*
 * Pins the JSON helpers to Python's behaviour, down to spacing, float digits and error wording.
 * The dumps tests format one shared value under different options, and scalar tables cover numbers
 * and damaged text. The parsing tests check that bad input ends in InvalidInput, or in an empty
 * optional from try_parse_json. The rest read members from a parsed body as text, truth value or
 * whole number, with attention to null, missing members and bodies that are not objects.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.hpp"

namespace kivo::core {
namespace {

// Expected texts below were produced by Python's json.dumps with the same options.
class JsonDumps : public ::testing::Test {
 protected:
  // The raw literal leaves the escapes for the JSON parser. The string mixes a quote, a backslash,
  // DEL, a control character and an emoji beyond 16 bits, since the options treat these
  // differently.
  Json value_ = parse_json(R"({"a": [1, 2.5, {"b": null, "c": []}, {}], "t": true, "s": "中\"\\/\u007f\u0001\n😀"})");
};

TEST_F(JsonDumps, DefaultSeparatorsKeepNonAsciiRaw) {
  // DEL (0x7f) is written raw here, while 0x01 is escaped. The expected text is split because a
  // raw literal cannot express the DEL byte as an escape.
  EXPECT_EQ(dumps(value_), R"({"a": [1, 2.5, {"b": null, "c": []}, {}], "t": true, "s": "中\"\\/)"
                           "\x7f"
                           R"(\u0001\n😀"})");
}

TEST_F(JsonDumps, EnsureAsciiEscapesLowercaseWithSurrogatePairs) {
  // Here DEL is escaped too. The emoji is U+1F600: less 0x10000 that leaves 0xF600, whose upper
  // ten bits give d83d and lower ten de00.
  EXPECT_EQ(dumps(value_, {.ensure_ascii = true}),
            R"({"a": [1, 2.5, {"b": null, "c": []}, {}], "t": true, "s": "\u4e2d\"\\/\u007f\u0001\n\ud83d\ude00"})");
}

TEST_F(JsonDumps, CompactSeparators) {
  EXPECT_EQ(dumps(value_, {.compact = true}), R"({"a":[1,2.5,{"b":null,"c":[]},{}],"t":true,"s":"中\"\\/)"
                                              "\x7f"
                                              R"(\u0001\n😀"})");
}

TEST_F(JsonDumps, IndentTwoNested) {
  // Empty containers stay closed on one line, even when indenting.
  EXPECT_EQ(dumps_pretty(value_),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    {\n"
            "      \"b\": null,\n"
            "      \"c\": []\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"t\": true,\n"
            "  \"s\": \"中\\\"\\\\/\x7f\\u0001\\n😀\"\n"
            "}");
}

TEST_F(JsonDumps, IndentWithCompactSeparatorsAndAscii) {
  // Compact drops the space after the colon; the line breaks still come from the indent.
  EXPECT_EQ(dumps(value_, {.ensure_ascii = true, .compact = true, .indent = 2}),
            "{\n  \"a\":[\n    1,\n    2.5,\n    {\n      \"b\":null,\n      \"c\":[]\n    },\n    {}\n  ],\n"
            "  \"t\":true,\n  \"s\":\"\\u4e2d\\\"\\\\/\\u007f\\u0001\\n\\ud83d\\ude00\"\n}");
}

TEST_F(JsonDumps, IndentZeroBreaksLinesWithoutSpaces) {
  // Indent 0 is not the same as no indent: line breaks appear, with nothing in front of the items.
  EXPECT_EQ(dumps(Json::parse(R"({"a": [1, {}]})"), {.indent = 0}), "{\n\"a\": [\n1,\n{}\n]\n}");
}

TEST(JsonDumpsScalars, EmptyContainersAndNumbers) {
  EXPECT_EQ(dumps(Json::object(), {.indent = 2}), "{}");
  EXPECT_EQ(dumps(Json::array(), {.indent = 2}), "[]");
  EXPECT_EQ(dumps(Json(nullptr)), "null");
  EXPECT_EQ(dumps(Json(false)), "false");
  EXPECT_EQ(dumps(Json(-42)), "-42");
  // Above the largest signed 64-bit value, so it must be kept as unsigned.
  EXPECT_EQ(dumps(Json(12345678901234567890ULL)), "12345678901234567890");
  EXPECT_EQ(dumps(Json("\b\f\r\t\x1f")), R"("\b\f\r\t\u001f")");
}

TEST(JsonDumpsScalars, FloatsInPythonReprForm) {
  // Each text is the shortest that reads back as the same double. Exponent form starts below
  // 0.0001 and from 1e16 up, with a sign and at least two digits, so 0.0001 stays plain while
  // 0.00001 becomes 1e-05. Whole values keep \".0\", which tells them apart from integers.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {123456789012345.0, "123456789012345.0"},
      {2500000000000000.0, "2500000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {1.5e-7, "1.5e-07"},
      {1e100, "1e+100"},
      {-0.0, "-0.0"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.5, "-1.5"},
      {100.0, "100.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(dumps(Json(c.value)), c.text) << c.text;
}

TEST(JsonDumpsScalars, InvalidUtf8IsReplacedNotThrown) {
  // 0xff never occurs in UTF-8, and 0xC3 starts a two-byte sequence that is cut off here. Each
  // becomes one U+FFFD, in keys as well as in values.
  Json value = {{"k\xff", std::string("a\xC3")}};
  EXPECT_EQ(dumps(value, {.ensure_ascii = true}), R"({"k\ufffd": "a\ufffd"})");
  EXPECT_EQ(dumps(value), "{\"k\xEF\xBF\xBD\": \"a\xEF\xBF\xBD\"}");
}

TEST(JsonParse, ErrorsAreInvalidInput) {
  EXPECT_THROW(parse_json("{\"a\": }"), InvalidInput);
  EXPECT_THROW(parse_json(""), InvalidInput);
  try {
    parse_json("[1,");
  } catch (const InvalidInput& e) {
    EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
  }
  // A number beyond a double is refused like any other bad text (it used to escape as out_of_range).
  EXPECT_THROW(parse_json("1e400"), InvalidInput);
  EXPECT_THROW(parse_json(R"({"n": -1e99999})"), InvalidInput);
  // The optional form reports the same bad input as an empty result instead of throwing.
  EXPECT_FALSE(try_parse_json("1e400").has_value());
  EXPECT_FALSE(try_parse_json("nope").has_value());
  auto parsed = try_parse_json(R"({"z": 1, "a": 2})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(dumps(*parsed), R"({"z": 1, "a": 2})");  // member order kept
}

TEST(JsonText, PythonStrForms) {
  Json body = parse_json(R"({"s": "x", "n": null, "t": true, "f": false, "i": 7, "d": 1.5, "e": 1e-05,
                             "o": {"a": [1, "x", null, true, 1.5, {"q": "it's"}]}, "l": []})");
  EXPECT_EQ(json::text(body, "s"), "x");
  // A null member counts as missing and yields the fallback, whereas to_text on a bare null gives
  // \"None\".
  EXPECT_EQ(json::text(body, "n", "fb"), "fb");
  EXPECT_EQ(json::text(body, "missing", "fb"), "fb");
  EXPECT_EQ(json::text(body, "t"), "True");
  EXPECT_EQ(json::text(body, "f"), "False");
  EXPECT_EQ(json::text(body, "i"), "7");
  EXPECT_EQ(json::text(body, "d"), "1.5");
  EXPECT_EQ(json::text(body, "e"), "1e-05");
  // Containers print as Python would show them: single quotes, True and None, and double quotes
  // around text that itself holds a single quote.
  EXPECT_EQ(json::text(body, "o"), R"({'a': [1, 'x', None, True, 1.5, {'q': "it's"}]})");
  EXPECT_EQ(json::text(body, "l"), "[]");
  EXPECT_EQ(json::to_text(Json(nullptr)), "None");
  EXPECT_EQ(json::text(Json::array(), "s", "fb"), "fb");
}

// Emptiness and zero decide, not meaning: the string \"0\" and the list [0] are not empty, so both
// are true.
TEST(JsonTruthy, FalseValues) {
  struct Case {
    const char* json;
    bool truthy;
  } cases[] = {
      {"null", false},         {"false", false}, {"0", false}, {"0.0", false}, {"\"\"", false}, {"[]", false},
      {"{}", false},           {"true", true},   {"-1", true}, {"0.5", true},  {"\"0\"", true}, {"[0]", true},
      {"{\"a\": null}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json::truthy(parse_json(c.json)), c.truthy) << c.json;
  Json body = parse_json(R"({"on": 1, "off": ""})");
  EXPECT_TRUE(json::flag(body, "on"));
  EXPECT_FALSE(json::flag(body, "off"));
  EXPECT_FALSE(json::flag(body, "missing"));
  // A body that is not an object has no members, so the flag reads as false and nothing is thrown.
  EXPECT_FALSE(json::flag(Json("not an object"), "on"));
}

// Fractions are cut towards zero, so -2.9 gives -2, not -3. Strings may have spaces around them
// and underscores between digits.
TEST(JsonWholeNumber, ConvertsLikePythonInt) {
  struct Case {
    const char* json;
    long long value;
  } cases[] = {
      {"5", 5}, {"-7", -7}, {"2.9", 2}, {"-2.9", -2}, {"\" 12 \"", 12}, {"\"1_000\"", 1000}, {"true", 1}, {"false", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(json::whole_number(parse_json(c.json)), c.value) << c.json;
}

// The number 2.9 is truncated, but the string \"1.5\" is refused, as Python's int() does. 1e300 is
// a whole number that does not fit the 64-bit result, so it gets a message of its own.
TEST(JsonWholeNumber, RejectsWithPythonsMessage) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"null", "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
      {"{}", "int() argument must be a string, a bytes-like object or a real number, not 'dict'"},
      {"[1]", "int() argument must be a string, a bytes-like object or a real number, not 'list'"},
      {"\"1.5\"", "invalid literal for int() with base 10: '1.5'"},
      {"1e300", "integer too large: 1e+300"},
  };
  for (const auto& c : cases) {
    try {
      json::whole_number(parse_json(c.json));
      // Reached only if the value was accepted; without it such a row would pass unnoticed.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const InvalidInput& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  Json body = parse_json(R"({"a": "3", "n": null, "bad": "x"})");
  EXPECT_EQ(json::whole_number(body, "a", 9), 3);
  // The fallback covers null and missing members. A value that is present but unusable throws, so
  // bad input is not hidden behind the default.
  EXPECT_EQ(json::whole_number(body, "n", 9), 9);
  EXPECT_EQ(json::whole_number(body, "missing", 9), 9);
  EXPECT_THROW(json::whole_number(body, "bad", 9), InvalidInput);
}

TEST(JsonFind, ToleratesNonObjects) {
  Json body = parse_json(R"({"a": 1})");
  // Must stop the test on null, because the next line dereferences the result.
  ASSERT_NE(json::find(body, "a"), nullptr);
  EXPECT_EQ(*json::find(body, "a"), 1);
  EXPECT_EQ(json::find(body, "b"), nullptr);
  EXPECT_EQ(json::find(Json::array({1}), "a"), nullptr);
}

}  // namespace
}  // namespace kivo::core
