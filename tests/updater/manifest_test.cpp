/*
 * Pins down two pure functions that updates rest on: version_key, which turns version text into an
 * ordered key, and canonical_payload, which turns a release record into the exact bytes that get
 * signed. The payload tests start from one sample record and change a copy of it. Bad input to
 * either function must surface as UpdateError.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"

namespace kivo::updater {
namespace {

// Carries no signature, and lists its members in another order than the payload does, so the
// sorting has something to do.
core::Json sample_release() {
  return {{"channel", "stable"}, {"platform", "windows-x64"},
          {"version", "5.0.3"},  {"download_url", "https://downloads.example/Kivo-Setup-5.0.3.exe"},
          {"sha256", "ab"},      {"notes", "修复"},
          {"mandatory", false},  {"published_at", "2026-09-01T00:00:00+00:00"}};
}

TEST(VersionKey, OrdersByNumbersThenSuffix) {
  struct Case {
    const char* older;
    const char* newer;
  };
  // 5.0.9 before 5.0.10 rules out comparing as text. The last pair is above the 64-bit maximum of
  // 18446744073709551615, so the numbers must not be held in a plain 64-bit integer.
  const Case cases[] = {
      {"5.0.2", "5.0.3"},
      {"5.0.9", "5.0.10"},
      {"5.0.2", "5.0.2-rc1"},  // a suffix sorts after none
      {"5.0.2-a", "5.0.2-b"},
      {"4.99.99", "5.0.0"},
      {"5.0.2", "5.0.2-hotfix"},
      {"5.0.2-Z", "5.0.2-a"},  // code points: upper case before lower case
      {"99999999999999999999.0.0", "100000000000000000000.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(version_key(c.older), version_key(c.newer)) << c.older << " < " << c.newer;
    EXPECT_GT(version_key(c.newer), version_key(c.older)) << c.newer << " > " << c.older;
  }
  // Leading zeros carry no weight: 00 equals 0 and 02 equals 2.
  EXPECT_EQ(version_key("5.0.2"), version_key("5.00.02"));
  EXPECT_EQ(version_key("5.0.2-x-y").suffix, "x-y");  // split at the first dash only
}

TEST(VersionKey, RefusesAnythingButThreeDigitPieces) {
  // Since the suffix starts at the first dash, "5.0.-2" leaves "5.0." with an empty third piece,
  // and "-5.0.2" leaves no numbers at all. The last entry starts with a full-width digit, which
  // does not count as a digit.
  for (const char* text : {"5.1", "5", "5.0.2.1", "", "5..2", "5.0.", ".0.2", "v5.0.2", "5.0.2 ", " 5.0.2", "5.a.2",
                           "5.0.+2", "5.0.-2", "-5.0.2", "５.0.2"}) {
    try {
      version_key(text);
      // ADD_FAILURE does not leave the loop, so one wrongly accepted text does not hide the
      // others.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const UpdateError& error) {
      EXPECT_STREQ(error.what(), "服务器返回了无效版本号");
    }
  }
}

TEST(CanonicalPayload, SortedCompactWithRawUnicode) {
  // Signatures cover these bytes, so a changed order, an added space or an escaped Chinese
  // character would break them.
  EXPECT_EQ(canonical_payload(sample_release()),
            R"({"channel":"stable","download_url":"https://downloads.example/Kivo-Setup-5.0.3.exe",)"
            R"("mandatory":false,"notes":"修复","platform":"windows-x64",)"
            R"("published_at":"2026-09-01T00:00:00+00:00","sha256":"ab","version":"5.0.3"})");
}

TEST(CanonicalPayload, EscapesOnlyWhatTheRulesName) {
  core::Json release = sample_release();
  std::string notes = "a\"b\\c\b\f\n\r\t";
  notes += '\x01';
  notes += '\x1f';
  notes += "/é";
  notes += '\x7f';
  release["notes"] = notes;
  std::string payload = canonical_payload(release);
  // The raw literal keeps its backslashes as text. The byte 0x7f needs an ordinary literal, which
  // the compiler joins to the raw one.
  EXPECT_NE(payload.find(R"("notes":"a\"b\\c\b\f\n\r\t\u0001\u001f/é)"
                         "\x7f\""),
            std::string::npos)
      << payload;
}

TEST(CanonicalPayload, NumbersNestedObjectsAndUnsignedMembers) {
  core::Json release = sample_release();
  release["mandatory"] = true;
  // Nested objects are sorted too, by code point, so "B" precedes "en". The number 1.0 must keep
  // its fraction and not shrink to 1.
  release["notes"] = {{"zh", "说明"}, {"en", {1, 2.5, 1.0, 1e-05, nullptr}}, {"B", -3}};
  release["signature"] = "ignored";
  release["extra"] = "also ignored";
  std::string payload = canonical_payload(release);
  EXPECT_NE(payload.find(R"("mandatory":true,"notes":{"B":-3,"en":[1,2.5,1.0,1e-05,null],"zh":"说明"},)"),
            std::string::npos)
      << payload;
  EXPECT_EQ(payload.find("signature"), std::string::npos);
  EXPECT_EQ(payload.find("extra"), std::string::npos);
}

TEST(CanonicalPayload, EveryMissingSignedMemberIsRefused) {
  // Walks the program's own list, so a field added there is tried here as well.
  for (std::string_view name : SIGNED_FIELDS) {
    core::Json release = sample_release();
    release.erase(std::string(name));
    EXPECT_THROW(canonical_payload(release), UpdateError) << name;
  }
  EXPECT_THROW(canonical_payload(core::Json::array()), UpdateError);
}

}  // namespace
}  // namespace kivo::updater
