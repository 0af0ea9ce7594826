// The summary scanner must answer exactly what a full parse answers, for any bytes.
#include <gtest/gtest.h>

#include <random>

#include "storage/session_scan.hpp"

namespace kivo::storage {
namespace {

using core::Json;

// What the listing must show for these bytes, by way of the full parser.
Json reference(std::string_view bytes) {
  // Both failures, bytes that do not parse and a parsed value summarize_session turns down with a
  // discarded result, come out as discarded, so a caller has one state to test for.
  auto parsed = core::try_parse_json(bytes);
  return parsed ? summarize_session(*parsed) : Json(Json::value_t::discarded);
}

void expect_same(std::string_view bytes, const std::string& label) {
  Json expected = reference(bytes);
  Json actual = summarize_session_bytes(bytes);
  // Discarded values get their own branch because nlohmann's == is false even between two of them.
  // EXPECT_EQ would fail exactly where both sides agree that there is no summary.
  if (expected.is_discarded()) {
    EXPECT_TRUE(actual.is_discarded()) << label << ": " << actual.dump();
  } else {
    EXPECT_EQ(actual, expected) << label;
  }
}

// Builds one record with the shapes a scanner has to step over: multi-byte text, escapes, nested
// arrays and objects, null, booleans, a negative fraction and empty containers. Keep exponents out
// of the numbers: those go to the full parser, and the test that demands a Summary outcome for
// this record would then fail.
std::string sample_session() {
  Json record = Json::object();
  record["id"] = "0123456789abcdef0123456789abcdef";
  record["title"] = "报告 \"引号\" \\ 和换行\n";
  record["created_at"] = "2026-01-02T03:04:05.000006+00:00";
  record["updated_at"] = "2026-01-02T03:04:06+00:00";
  Json history = Json::array();
  history.push_back({{"role", "system"}, {"content", "你是助手。\t😀"}});
  history.push_back({{"role", "user"},
                     {"content", Json::array({Json{{"type", "text"}, {"text", "看图"}},
                                              Json{{"type", "image_url"},
                                                   {"image_url", {{"url", "data:image/png;base64,iVBORw0KGgo="}}}}})}});
  history.push_back(
      {{"role", "assistant"},
       {"content", nullptr},
       {"tool_calls", Json::array({Json{{"id", "c1"}, {"args", {{"n", -12.5}, {"z", 0}, {"b", false}}}}})}});
  record["history"] = history;
  record["extra"] = Json{{"nested", Json::array({Json::array(), Json::object(), true})}};
  return core::dumps_pretty(record);
}

TEST(SessionScanTest, TypicalRecordIsSummarisedWithoutTheFullParse) {
  std::string bytes = sample_session();
  ScanResult scanned = scan_session_summary(bytes);
  // Calls the scanner directly because summarize_session_bytes returns only the JSON, which does
  // not show which path produced it. The assert stops the test before a summary that was not
  // filled in is read.
  ASSERT_EQ(scanned.outcome, ScanOutcome::Summary);
  EXPECT_EQ(scanned.summary, reference(bytes));
  EXPECT_EQ(scanned.summary["title"], "报告 \"引号\" \\ 和换行\n");
  // The one-line form and escaped non-ASCII text read the same.
  std::string compact = core::dumps(core::parse_json(bytes), {.ensure_ascii = true});
  ScanResult compact_scan = scan_session_summary(compact);
  ASSERT_EQ(compact_scan.outcome, ScanOutcome::Summary);
  EXPECT_EQ(compact_scan.summary, scanned.summary);
}

TEST(SessionScanTest, TrickyDocumentsMatchTheFullParse) {
  const std::vector<std::string> cases = {
      R"({"id": "a", "title": "x", "id": "b"})",           // a repeated key keeps the last value
      R"({"\u0069d": "esc", "t\u0069tle": "\u65b0"})",     // escaped keys
      R"({"history": [], "updated_at": "2", "id": "z"})",  // any member order
      R"({"id": "a", "title": null, "updated_at": 5})",    // members of other types
      R"({"id": "a", "title": "New conversation"})",
      R"({"id": "a", "n": 1e5})",    // exponents go to the full parser
      R"({"id": "a", "n": 1e400})",  // which refuses overflow
      R"({"id": "a", "n": -0.0, "m": 0, "k": 10.25})",
      R"({"id": "a", "n": 01})",
      R"({"id": "a", "n": 1.})",
      R"({"id": "a", "n": -})",
      R"({"id": "a", "n": .5})",
      R"({"id": "a", "s": "\ud83d\ude00"})",
      R"({"id": "a", "s": "\ud83d"})",
      R"({"id": "a", "s": "\ude00"})",
      R"({"id": "a", "s": "\ud83dx"})",
      R"({"id": "a", "s": "\x"})",
      R"({"id": "a", "s": "\u12"})",
      R"({"id": "a",})",
      R"({"id": "a"} x)",
      R"({"id": "a"}   )",
      R"(  {"id": "a"})",
      R"({"id" "a"})",
      R"({"id": "a", "h": [1,]})",
      R"({"id": "a", "h": [1 2]})",
      R"({"id": "a", "h": {"k"}})",
      R"({"id": "a", "h": tru})",
      R"({"id": "a", "h": nulll})",
      R"({"id": "a", "h": [true, false, null]})",
      R"({"id": ""})",
      R"({})",
      R"([])",
      R"("x")",
      R"(null)",
      "",
      "   ",
      R"({"id": "a")",
      "{\"id\": \"a\", \"s\": \"tab\there\"}",         // a raw control character
      "{\"id\": \"a\", \"s\": \"\xC3\x28\"}",          // broken UTF-8
      "{\"id\": \"a\", \"s\": \"\xC0\xAF\"}",          // overlong
      "{\"id\": \"a\", \"s\": \"\xED\xA0\x80\"}",      // encoded surrogate
      "{\"id\": \"a\", \"s\": \"\xF4\x90\x80\x80\"}",  // above U+10FFFF
      "{\"id\": \"a\", \"s\": \"\xF0\x9F\x98\x80\xE4\xB8\xAD\"}",
      "\xEF\xBB\xBF{\"id\": \"bom\"}",       // byte-order mark
      std::string("{\"id\": \"a\"}\0", 12),  // a NUL after the value
  };
  // The index is part of the label because entries such as the empty string and the blanks cannot
  // be recognised by their text.
  for (size_t i = 0; i < cases.size(); ++i) expect_same(cases[i], "case " + std::to_string(i) + ": " + cases[i]);
  // The length is given because a plain literal would end at the zero byte: nine bytes up to the
  // letter a, the zero, the quote and the brace make 12.
  std::string nul_inside("{\"id\": \"a\0\"}", 12);
  expect_same(nul_inside, "nul inside");
}

TEST(SessionScanTest, DeepNestingIsHandledWithoutRecursion) {
  // A scanner that called itself once per bracket would need 100000 nested calls here and could
  // exhaust the stack. Only the outcome is checked, without a comparison to the full parser.
  std::string deep = "{\"id\": \"deep\", \"history\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  ScanResult scanned = scan_session_summary(deep);
  EXPECT_EQ(scanned.outcome, ScanOutcome::Summary);
  // With 1000 openings and 999 closings, the final brace arrives while one array is still open, so
  // the brackets must be matched by kind and depth.
  std::string unbalanced = "{\"id\": \"deep\", \"history\": " + std::string(1000, '[') + std::string(999, ']') + "}";
  EXPECT_TRUE(summarize_session_bytes(unbalanced).is_discarded());
}

TEST(SessionScanTest, EveryTruncationMatchesTheFullParse) {
  std::string bytes = sample_session();
  // Runs from the empty prefix to the whole record, both included, so cuts also fall inside
  // escapes, numbers and multi-byte characters.
  for (size_t length = 0; length <= bytes.size(); ++length) {
    expect_same(std::string_view(bytes).substr(0, length), "length " + std::to_string(length));
  }
}

TEST(SessionScanTest, SingleByteDamageMatchesTheFullParse) {
  std::string bytes = sample_session();
  // The terminating zero byte is one of the replacements too.
  static const char raw[] = "\"\\{}[],: 0a-\x01\x80\xC3\xFF";
  // Passing sizeof keeps the zero byte: 16 written characters and the terminator give 17
  // replacements.
  const std::string replacements(raw, sizeof raw);
  // The standard fixes the mt19937 sequence for a given seed, and a plain remainder keeps the
  // choices the same with every library, so a failure can be repeated.
  std::mt19937 random(12345);
  for (size_t position = 0; position < bytes.size(); ++position) {
    for (int round = 0; round < 3; ++round) {
      // Starts from the intact record again, so damage never adds up. A replacement may equal the
      // byte it replaces; the comparison holds for that too.
      std::string damaged = bytes;
      damaged[position] = replacements[random() % replacements.size()];
      expect_same(damaged, "position " + std::to_string(position));
      // EXPECT failures do not end a test, so without this one defect could be reported for
      // thousands of positions.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kivo::storage
