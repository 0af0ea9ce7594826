/*
 * Checks that diagnostic text has secrets and personal details replaced and that its size stays
 * bounded. Two tests call redact directly, on short samples and on a text longer than the limit.
 * The last one records errors in a ring, passes its entries with settings and a server address to
 * build_report, and inspects the resulting JSON.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "diagnostics/error_ring.hpp"
#include "diagnostics/report.hpp"

using kivo::core::Json;
using kivo::diagnostics::redact;

TEST(Redaction, EachRuleInOrder) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  // Matching ignores case, but the rules differ in what they keep: bearer comes back as Bearer,
  // while Password keeps its spelling and loses only its value.
  std::vector<Case> cases = {
      {"请求失败 Authorization: Bearer abc.DEF-123_x~y 后面", "请求失败 Authorization: Bearer [已脱敏] 后面"},
      {"bearer TOKEN123", "Bearer [已脱敏]"},
      {"key sk-abcdefghijkl used", "key [API Key 已脱敏] used"},
      {"key sk-abcdefghijk used", "key sk-abcdefghijk used"},  // only 11 further characters
      {"KEY-ABCDEFGHIJKLMNOP", "[API Key 已脱敏]"},
      {"GET /v1?api_key=s3cr3t&page=2", "GET /v1?api_key=[已脱敏]&page=2"},
      {"Password=hunter2 token=abc", "Password=[已脱敏] token=[已脱敏]"},
      {"打开 C:\\Users\\张三\\Documents\\a.txt 失败", "打开 %USERPROFILE%\\Documents\\a.txt 失败"},
      {"d:\\users\\li\\x", "%USERPROFILE%\\x"},
      {"[Errno 2] No such file: '/home/li/project/a.txt'", "[Errno 2] No such file: '$HOME/project/a.txt'"},
      {"写信给 Li.Lei+kivo@Example.COM 时出错", "写信给 [邮箱已脱敏] 时出错"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact(c.text), c.redacted);
  }
}

TEST(Redaction, CutsFirstSoASecretAcrossTheLimitIsOnlyPartlyHidden) {
  // The text has 1990 + 20 = 2010 characters; the key alone would be long enough to be hidden if
  // redaction ran before the cut.
  std::string text = std::string(1990, 'a') + " sk-abcdefghijklmnop";
  std::string redacted = redact(text);
  EXPECT_EQ(kivo::core::text::length(redacted), 2000u);
  EXPECT_EQ(redacted.substr(1990), " sk-abcdef");  // nine characters left: too short for the rule
}

TEST(Report, MembersLimitsAndTheLastThirtyErrors) {
  kivo::diagnostics::ErrorRing ring;
  // The ring keeps the newest 100 of these 150 records, numbers 50 to 149, oldest first.
  for (int i = 0; i < 150; ++i) ring.record("model", "失败 " + std::to_string(i) + " Bearer tok" + std::to_string(i));
  auto entries = ring.entries();
  ASSERT_EQ(entries.size(), 100u);
  // substr counts bytes: two three-byte characters, a space and two digits make 9.
  EXPECT_EQ(entries.front().message.substr(0, 9), "失败 50");

  // The 100-character provider_id exceeds the reported 80, and shell_policy is left out so that it
  // must come back as null.
  Json settings = {{"provider_id", std::string(100, 'p')},
                   {"model", "gpt-5"},
                   {"workspace", "/home/li/project"},
                   {"read_policy", "ask"},
                   {"write_policy", "always"}};
  Json report = kivo::diagnostics::build_report(settings, "https://Account.Example.com/kivo", 12, 3, entries);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"privacy", "app", "system", "connectivity", "recent_errors", "environment"}));
  EXPECT_EQ(report["privacy"]["excluded"].size(), 6u);
  EXPECT_EQ(report["app"]["version"], "5.0.2");
  EXPECT_EQ(report["app"]["provider_id"].get<std::string>().size(), 80u);
  EXPECT_EQ(report["app"]["shell_policy"], nullptr);
  // The workspace is reported only as a yes or no.
  EXPECT_EQ(report["app"]["workspace_configured"], true);
  EXPECT_EQ(report["app"]["session_count"], 12);
  // The host is lowercased, the URL's path is dropped, and an address without an explicit port
  // gives null, not 443.
  EXPECT_EQ(report["connectivity"],
            (Json{{"server_scheme", "https"}, {"server_host", "account.example.com"}, {"server_port", nullptr}}));
  ASSERT_EQ(report["recent_errors"].size(), 30u);
  // The last 30 of the entries 50 to 149 start at 120 and keep their order.
  EXPECT_EQ(report["recent_errors"][0]["message"], "失败 120 Bearer [已脱敏]");
  EXPECT_EQ(report["recent_errors"][29]["message"], "失败 149 Bearer [已脱敏]");
  // Nothing of the workspace path is reported.
  EXPECT_EQ(report.dump().find("/home/li"), std::string::npos);

  // The same settings with an explicit port and no errors.
  Json with_port = kivo::diagnostics::build_report(settings, "http://127.0.0.1:8790", 0, 0, {});
  EXPECT_EQ(with_port["connectivity"]["server_port"], 8790);
  EXPECT_EQ(with_port["connectivity"]["server_host"], "127.0.0.1");
}
