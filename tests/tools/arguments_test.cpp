/*
 * Checks the readers that take a named value out of a tool call's JSON arguments: flags, whole
 * numbers, texts and lists. Each test builds an arguments object and compares either the converted
 * value or, through mismatch, the exact message of the ArgumentError. Omitted and null values are
 * tried both with and without a default.
 */
#include "tools/arguments.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace kivo::tools {
namespace {

using core::Json;

// Returns the message of the ArgumentError that `read` throws, or a marker that matches no
// expected message when it throws nothing. An exception of another type passes through and fails
// the test.
std::string mismatch(const std::function<void()>& read) {
  try {
    read();
  } catch (const ArgumentError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(ArgumentReaders, FlagsFollowTheTruthRule) {
  Json arguments = Json::object({{"a", "x"}, {"b", ""}, {"c", 0}, {"d", Json::array()}, {"e", nullptr}, {"f", true}});
  // Apart from "e" and "missing", each default is the opposite of the expected value, so returning
  // the default by mistake would show.
  EXPECT_TRUE(flag_argument(arguments, "a", false));
  EXPECT_FALSE(flag_argument(arguments, "b", true));
  EXPECT_FALSE(flag_argument(arguments, "c", true));
  EXPECT_FALSE(flag_argument(arguments, "d", true));
  EXPECT_TRUE(flag_argument(arguments, "e", true));  // null counts as omitted
  EXPECT_TRUE(flag_argument(arguments, "f", false));
  EXPECT_FALSE(flag_argument(arguments, "missing", false));
}

TEST(ArgumentReaders, WholeNumbers) {
  Json arguments = Json::object({{"n", 7.9}, {"s", " 42 "}, {"neg", "-3"}, {"t", true}, {"null", nullptr}});
  // A fraction is cut toward zero, text may have spaces around its digits, and true counts as 1.
  EXPECT_EQ(whole_number_argument(arguments, "n"), 7);
  EXPECT_EQ(whole_number_argument(arguments, "s"), 42);
  EXPECT_EQ(whole_number_argument(arguments, "neg", 0), -3);
  EXPECT_EQ(whole_number_argument(arguments, "t", 0), 1);
  EXPECT_EQ(whole_number_argument(arguments, "null", 5), 5);
  EXPECT_EQ(optional_whole_number_argument(arguments, "null"), std::nullopt);
  EXPECT_EQ(optional_whole_number_argument(arguments, "missing"), std::nullopt);
  EXPECT_EQ(mismatch([&] { whole_number_argument(arguments, "missing"); }), "缺少必需的参数 missing");
  // Without a default, null is reported as a wrong type, whereas a name that is absent is reported
  // as missing.
  EXPECT_EQ(mismatch([&] { whole_number_argument(arguments, "null"); }), "参数 null 必须是整数");
  EXPECT_THROW(whole_number_argument(Json::object({{"x", "七"}}), "x"), core::InvalidInput);
  // Numbers past 64 bits are the model's mistake to correct, not a failure that ends the run.
  EXPECT_EQ(mismatch([] { whole_number_argument(Json::parse(R"({"x": 1e30})"), "x"); }), "参数 x 超出整数范围");
  EXPECT_EQ(mismatch([] { whole_number_argument(Json::parse(R"({"x": -1e19})"), "x"); }), "参数 x 超出整数范围");
  // This is 2^64 - 1, which fits an unsigned 64-bit number but not a signed one; the default of 1
  // does not stand in for it.
  EXPECT_EQ(mismatch([] { whole_number_argument(Json::parse(R"({"x": 18446744073709551615})"), "x", 1); }),
            "参数 x 超出整数范围");
  // The largest signed value must come back exactly; a detour through double would round it up to
  // 2^63.
  EXPECT_EQ(whole_number_argument(Json::parse(R"({"x": 9223372036854775807})"), "x"), 9223372036854775807LL);
  EXPECT_EQ(whole_number_argument(Json::parse(R"({"x": -9.2e18})"), "x"), -9200000000000000000LL);
}

TEST(ArgumentReaders, TextsAndLists) {
  Json arguments = Json::object(
      {{"to", Json::array({"a@b.c", "d@e.f"})}, {"mixed", Json::array({"a", 1})}, {"word", "你好"}, {"cc", nullptr}});
  EXPECT_EQ(text_argument(arguments, "word"), "你好");
  EXPECT_EQ(text_argument(arguments, "cc", "."), ".");
  EXPECT_EQ(optional_text_argument(arguments, "cc"), std::nullopt);
  EXPECT_EQ(text_list_argument(arguments, "to"), (std::vector<std::string>{"a@b.c", "d@e.f"}));
  EXPECT_EQ(optional_text_list_argument(arguments, "cc"), std::nullopt);
  EXPECT_EQ(optional_list_argument(arguments, "cc"), nullptr);
  // list_argument does not look at the items, so the mixed list passes here and is refused only by
  // text_list_argument below.
  EXPECT_EQ(list_argument(arguments, "mixed").size(), 2u);
  EXPECT_EQ(mismatch([&] { text_list_argument(arguments, "mixed"); }), "参数 mixed 的每一项都必须是文本");
  EXPECT_EQ(mismatch([&] { list_argument(arguments, "word"); }), "参数 word 必须是列表");
  EXPECT_EQ(mismatch([&] { text_argument(arguments, "to"); }), "参数 to 必须是文本");
}

}  // namespace
}  // namespace kivo::tools
