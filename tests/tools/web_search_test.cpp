/*
 * Runs the web_search tool through the runtime against a fake HTTP provider and checks the request
 * sent, the result returned and the error texts. The fixture points both provider addresses at the
 * fake through environment variables, allows the network and sets a key. A test that expects a
 * request queues the response first, calls the tool, then looks at the recorded request or the
 * result. The last test does without the fixture and checks the default addresses and the form
 * encoding.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "model/fake_provider.hpp"
#include "support/closed_port.hpp"
#include "support/environment.hpp"
#include "tools/web_search.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

using core::Json;
using test::FakeProvider;

// Builds a Brave-shaped answer whose titles and snippets are numbered from 1 in list order, the
// same numbering the tool uses for citations.
Json brave_items(const std::vector<std::string>& urls) {
  Json items = Json::array();
  int n = 0;
  for (const std::string& url : urls) {
    ++n;
    items.push_back(
        {{"title", "标题 " + std::to_string(n)}, {"url", url}, {"description", "摘要 " + std::to_string(n)}});
  }
  return {{"web", {{"results", items}}}};
}

// The environment variables belong to the whole process, so they are set before each test and
// removed after it. The fake is a member and therefore exists before SetUp asks for its origin.
class WebSearchTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // The trailing slash is deliberate: the Brave test expects a target that starts with a single
    // slash.
    kivo::testing::set_env("KIVO_BRAVE_SEARCH_URL", fake_.origin() + "/");
    kivo::testing::set_env("KIVO_TAVILY_URL", fake_.origin());
    // The base SetUp assigns a whole new runtime, so these settings must come after it or they
    // would be lost.
    runtime_.network_policy = Policy::Always;
    runtime_.web_search_key = "secret-key-123";
  }
  void TearDown() override {
    kivo::testing::unset_env("KIVO_BRAVE_SEARCH_URL");
    kivo::testing::unset_env("KIVO_TAVILY_URL");
    WorkspaceTest::TearDown();
  }
  FakeProvider fake_;
};

TEST_F(WebSearchTest, BraveRequestCarriesTheParametersInOrderAndTheKeyOnlyInItsHeader) {
  fake_.enqueue_json(brave_items({"https://a.example/1"}));
  // The outer spaces are trimmed, the inner ones become plus signs, and the ampersand is escaped
  // so that it cannot start another parameter. No count is given, so 5 is sent.
  const Json result = call("web_search", {{"query", "  kivo 测试 a&b  "}});
  ASSERT_TRUE(result["ok"]) << result;
  const test::RecordedRequest request = fake_.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/res/v1/web/search?q=kivo+%E6%B5%8B%E8%AF%95+a%26b&count=5&search_lang=zh-hans");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("X-Subscription-Token"), "secret-key-123");
  EXPECT_EQ(request.body.find("secret-key-123"), std::string::npos);
  EXPECT_EQ(result,
            (Json{{"ok", true},
                  {"query", "kivo 测试 a&b"},
                  {"provider", "brave"},
                  {"results",
                   {{{"citation", 1}, {"title", "标题 1"}, {"url", "https://a.example/1"}, {"snippet", "摘要 1"}}}},
                  {"citation_instruction", "回答中请使用 [标题](URL) 标注来源。"}}));
}

TEST_F(WebSearchTest, TavilyRequestCarriesTheKeyOnlyInTheBody) {
  // The capital letter checks that the provider name is matched without regard to case; the result
  // reports it as "tavily".
  runtime_.web_search_provider = "Tavily";
  // The description is empty, so the snippet has to come from content.
  fake_.enqueue_json(
      {{"results", {{{"title", "T"}, {"url", "http://t.example"}, {"description", ""}, {"content", "正文内容"}}}}});
  const Json result = call("web_search", {{"query", "天气"}, {"count", 3}});
  ASSERT_TRUE(result["ok"]) << result;
  const test::RecordedRequest request = fake_.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/search");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body,
            R"({"api_key": "secret-key-123", "query": "\u5929\u6c14", "max_results": 3, "search_depth": "advanced"})");
  for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find("secret-key-123"), std::string::npos) << name;
  EXPECT_EQ(result["provider"], "tavily");
  EXPECT_EQ(result["results"],
            (Json{{{"citation", 1}, {"title", "T"}, {"url", "http://t.example"}, {"snippet", "正文内容"}}}));
}

// Numbers outside the range move to the nearest end: 0 and -4 send 1, 50 sends 10. A fraction is
// cut, so 3.9 sends 3, a numeric string is accepted, and an omitted count sends 5.
TEST_F(WebSearchTest, CountIsClampedToOneThroughTen) {
  struct Case {
    Json count;  // null: omitted
    std::string sent;
  };
  for (const Case& c :
       {Case{0, "1"}, Case{-4, "1"}, Case{50, "10"}, Case{Json(), "5"}, Case{"7", "7"}, Case{3.9, "3"}}) {
    // An empty object counts as a successful search without results, so each case depends only on
    // the query string.
    fake_.enqueue_json(Json::object());
    Json arguments = {{"query", "q"}};
    if (!c.count.is_null()) arguments["count"] = c.count;
    ASSERT_TRUE(call("web_search", arguments)["ok"]) << c.count;
    EXPECT_EQ(fake_.last_request().query, "q=q&count=" + c.sent + "&search_lang=zh-hans") << c.count;
  }
}

// The default limit of 5 is applied to the list before unusable addresses are dropped. The ftp
// item uses up place 2, and the sixth item does not move up to fill it, which leaves 1, 3, 4 and
// 5.
TEST_F(WebSearchTest, SkippedItemsKeepTheirNumbersAndOnlyTheLimitIsTaken) {
  fake_.enqueue_json(brave_items({"https://1.example", "ftp://2.example", "http://3.example", "https://4.example",
                                  "https://5.example", "https://6.example"}));
  const Json result = call("web_search", {{"query", "q"}});
  std::vector<int> citations;
  for (const Json& item : result["results"]) citations.push_back(item["citation"]);
  EXPECT_EQ(citations, (std::vector<int>{1, 3, 4, 5}));
}

// The limits count characters, not bytes: 1300 three-byte characters are cut to 1200, which is
// 3600 bytes, and a title of 903 letters to 300.
TEST_F(WebSearchTest, TitlesAndSnippetsAreCut) {
  Json items = brave_items({"https://x.example"});
  items["web"]["results"][0]["title"] = std::string(301 * 3, 'a');
  std::string long_text;
  for (int i = 0; i < 1300; ++i) long_text += "字";
  items["web"]["results"][0]["description"] = long_text;
  fake_.enqueue_json(items);
  const Json item = call("web_search", {{"query", "q"}})["results"][0];
  EXPECT_EQ(item["title"], std::string(300, 'a'));
  EXPECT_EQ(item["snippet"], long_text.substr(0, 1200 * 3));
}

// An absent web object or results list means nothing was found. A value of the wrong type in
// either place, or a top level that is not an object, is an error.
TEST_F(WebSearchTest, MissingListsAreEmptyAndOtherShapesAreFailures) {
  fake_.enqueue_json({{"query", {{"original", "q"}}}});
  EXPECT_EQ(call("web_search", {{"query", "q"}})["results"], Json::array());
  fake_.enqueue_json({{"web", Json::object()}});
  EXPECT_EQ(call("web_search", {{"query", "q"}})["results"], Json::array());
  for (const Json& body : {Json::array({1}), Json{{"web", {{"results", "x"}}}}, Json{{"web", 3}}}) {
    fake_.enqueue_json(body);
    EXPECT_EQ(call("web_search", {{"query", "q"}})["error"], "联网搜索失败：搜索服务返回的内容格式无效") << body;
  }
  // An item that is not an object is passed over like one without a web address.
  fake_.enqueue_json({{"web", {{"results", {7, {{"url", "https://ok.example"}}}}}}});
  EXPECT_EQ(call("web_search", {{"query", "q"}})["results"][0]["citation"], 2);
}

TEST_F(WebSearchTest, ServiceFailuresAreMappedWithoutTheBody) {
  // The whole result is compared, so no part of the response body can slip into it.
  fake_.enqueue({.status = 401, .body = R"({"error": "invalid token secret-detail"})"});
  EXPECT_EQ(call("web_search", {{"query", "q"}}), (Json{{"ok", false}, {"error", "联网搜索服务返回 HTTP 401"}}));
  fake_.enqueue({.status = 503, .body = "down"});
  EXPECT_EQ(call("web_search", {{"query", "q"}})["error"], "联网搜索服务返回 HTTP 503");
  fake_.enqueue({.status = 200, .body = "<html>not json</html>"});
  EXPECT_TRUE(call("web_search", {{"query", "q"}})["error"].get<std::string>().starts_with("联网搜索失败："));
  // The byte 0xff never occurs in UTF-8, and this failure has its own prefix, apart from the one
  // for malformed JSON.
  fake_.enqueue({.status = 200, .body = "{\"web\": \"\xff\"}"});
  EXPECT_TRUE(call("web_search", {{"query", "q"}})["error"].get<std::string>().starts_with("UTF-8 解码失败："));
  test::ScriptedResponse dropped;
  dropped.drop = true;
  fake_.enqueue(dropped);
  EXPECT_TRUE(call("web_search", {{"query", "q"}})["error"].get<std::string>().starts_with("联网搜索失败："));
  const kivo::testing::ClosedPort closed("127.0.0.2");
  kivo::testing::set_env("KIVO_BRAVE_SEARCH_URL", "http://127.0.0.2:" + std::to_string(closed.port()));
  const std::string refused = call("web_search", {{"query", "q"}})["error"];
  // The size comparison requires some reason after the fixed prefix.
  EXPECT_TRUE(refused.starts_with("联网搜索失败：") && refused.size() > std::string("联网搜索失败：").size())
      << refused;
}

// The checks run in a fixed order: blank query, missing key, network permission, then provider
// name. The first two fail without asking the user anything.
TEST_F(WebSearchTest, InputAndKeyAreCheckedBeforeTheQuestion) {
  runtime_.network_policy = Policy::Ask;
  EXPECT_EQ(call("web_search", {{"query", "   "}})["error"], "搜索关键词不能为空");
  // The count is read only after the question: a count that does not read as a number does not hide
  // these messages.
  EXPECT_EQ(call("web_search", {{"query", "   "}, {"count", "many"}})["error"], "搜索关键词不能为空");
  runtime_.web_search_key = "";
  EXPECT_EQ(call("web_search", {{"query", "q"}})["error"], "请先在设置中配置联网搜索 API Key");
  EXPECT_EQ(call("web_search", {{"query", "q"}, {"count", "many"}})["error"], "请先在设置中配置联网搜索 API Key");
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(fake_.request_count(), 0u);

  runtime_.web_search_key = "k";
  runtime_.web_search_provider = "bing";
  // The fixture answers yes, so the call gets past the question and fails only on the provider
  // name.
  EXPECT_EQ(call("web_search", {{"query", " 新闻 "}})["error"], "当前只支持 Brave Search 或 Tavily");
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].kind, "network");
  EXPECT_EQ(questions_[0].detail, "联网搜索：新闻");
  EXPECT_FALSE(questions_[0].high_risk);
  // The provider is still the unsupported one, so this message shows that the policy is consulted
  // before the provider name.
  runtime_.network_policy = Policy::Never;
  EXPECT_EQ(call("web_search", {{"query", "q"}})["error"], "network 权限已被禁用");
  EXPECT_EQ(fake_.request_count(), 0u);
}

TEST(WebSearchOrigins, PublicHostsUnlessOverridden) {
  kivo::testing::unset_env("KIVO_BRAVE_SEARCH_URL");
  kivo::testing::unset_env("KIVO_TAVILY_URL");
  EXPECT_EQ(brave_search_origin(), "https://api.search.brave.com");
  EXPECT_EQ(tavily_origin(), "https://api.tavily.com");
  // A literal plus must become %2B because a bare one stands for a space; the accented letter is
  // escaped as its two UTF-8 bytes.
  EXPECT_EQ(form_encode("a b+c/~é"), "a+b%2Bc%2F~%C3%A9");
}

}  // namespace
}  // namespace kivo::tools::testing
