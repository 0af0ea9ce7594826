// Model listing: paging forms and their stops, limits, normalisation, sorting and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "core/errors.hpp"
#include "model/fake_provider.hpp"
#include "model/provider_chat_client.hpp"
#include "support/closed_port.hpp"

namespace kivo::model {
namespace {

using core::Json;
using test::FakeProvider;
using test::RecordedRequest;
using test::ScriptedResponse;

// Keeps the order of the entries, so a comparison of ids also checks the sorting.
std::vector<std::string> ids(const std::vector<ModelEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// GoogleTest builds a new fixture for each test, so the request log starts empty there, but it
// keeps growing across the cases looped over inside one test.
class ModelListingTest : public ::testing::Test {
 protected:
  FakeProvider provider_;
  // The base address ends in a slash while the tests expect the target "/v1/models", so the client
  // must join the two without doubling it.
  ProviderChatClient client(std::string protocol = "openai", std::string key = "k") {
    return ProviderChatClient(provider_.url("/v1/"), std::move(key), "m", parse_protocol(protocol));
  }
  // Answers by request target; unknown targets fail loudly.
  void serve_pages(std::map<std::string, Json> pages) {
    // The map is moved into the handler because requests arrive after serve_pages has returned.
    // Targets are matched exactly, query string included, so a wrong parameter order or encoding
    // gets the 599 answer and the listing fails.
    provider_.set_handler([pages = std::move(pages)](const RecordedRequest& request) {
      auto found = pages.find(request.target);
      if (found == pages.end()) return ScriptedResponse::json({{"error", "unexpected " + request.target}}, 599);
      return ScriptedResponse::json(found->second);
    });
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : provider_.requests()) out.push_back(r.target);
    return out;
  }
  // Only ModelError is caught; another exception type escapes and fails the test. If nothing is
  // thrown, ADD_FAILURE records it and the empty text is returned so that the caller can go on.
  std::string model_error(ProviderChatClient c) {
    try {
      c.list_models();
    } catch (const core::ModelError& error) {
      return error.what();
    }
    ADD_FAILURE() << "no ModelError";
    return "";
  }
};

TEST_F(ModelListingTest, ListOfTextsIsOnePage) {
  // The payload is a bare array with no object around it. Its texts are trimmed, blank ones are
  // dropped, and what remains serves as both id and name.
  serve_pages({{"/v1/models", Json::array({"b-model", " a-model ", ""})}});
  const auto entries = client().list_models();
  EXPECT_EQ(entries, (std::vector<ModelEntry>{{"a-model", "a-model"}, {"b-model", "b-model"}}));
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v1/models"}));
  EXPECT_EQ(provider_.last_request().method, "GET");
}

TEST_F(ModelListingTest, HeadersFollowTheProtocol) {
  struct Case {
    std::string protocol, key;
    core::Headers expected;  // besides Accept
  };
  // With an empty key no credential header may be sent, and for anthropic the version header is
  // left out too.
  const std::vector<Case> cases = {
      {"openai", "k1", {{"Authorization", "Bearer k1"}}},
      {"anthropic", "k2", {{"x-api-key", "k2"}, {"anthropic-version", "2023-06-01"}}},
      {"azure", "k3", {{"api-key", "k3"}}},
      {"anthropic", "", {}},
      {"openai", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol + "/" + c.key);
    // One answer is queued per case and it names no next page, so the listing makes a single
    // request and last_request() belongs to this case.
    provider_.enqueue_json({{"data", Json::array({"x"})}});
    client(c.protocol, c.key).list_models();
    const auto request = provider_.last_request();
    EXPECT_EQ(request.header("Accept"), "application/json");
    for (const auto& [name, value] : c.expected) EXPECT_EQ(request.header(name), value) << name;
    // Checks absence as well as presence: a header that belongs to another protocol must not be
    // sent along.
    for (const char* name : {"Authorization", "x-api-key", "anthropic-version", "api-key"}) {
      bool expected = false;
      for (const auto& h : c.expected) expected = expected || h.first == name;
      EXPECT_EQ(request.has_header(name), expected) << name;
    }
  }
}

TEST_F(ModelListingTest, EntriesAreNormalised) {
  // The id comes from `id`, or from `name` when `id` is blank, and loses a leading "models/". With
  // no display name, the name is the id before that cut, so "models/bare" becomes id "bare" with
  // name "models/bare". The number 42 turns into text, while the entry with only a blank id, the
  // bare 7 and the null are dropped. The second "gpt-x" loses to the first, which matches it only
  // after trimming.
  serve_pages({{"/v1/models",
                {{"data", Json::array({{{"name", "models/gemini-2.5-pro"}, {"displayName", "Gemini 2.5 Pro"}},
                                       {{"id", "  gpt-x  "}, {"display_name", " GPT X "}},
                                       {{"id", "models/bare"}},
                                       {{"id", ""}, {"name", "by-name"}},
                                       {{"id", 42}},
                                       {{"id", ""}},
                                       7,
                                       nullptr,
                                       {{"id", "gpt-x"}, {"name", "duplicate"}}})}}}});
  EXPECT_EQ(client().list_models(), (std::vector<ModelEntry>{{"42", "42"},
                                                             {"by-name", "by-name"},
                                                             {"gemini-2.5-pro", "Gemini 2.5 Pro"},
                                                             {"gpt-x", "GPT X"},
                                                             {"bare", "models/bare"}}));
}

TEST_F(ModelListingTest, SortedByFoldedNameThenFoldedId) {
  // Plain byte order would give z2, m, a, b, Z1, because lowercase "alpha" sorts after the
  // capitals. Folded, Alpha and alpha are equal and the ids decide, so Z1 comes before z2. The
  // list is read from `models` here instead of `data`.
  serve_pages({{"/v1/models",
                {{"models", Json::array({{{"id", "z2"}, {"name", "Alpha"}},
                                         {{"id", "Z1"}, {"name", "alpha"}},
                                         {{"id", "b"}, {"name", "Straße"}},
                                         {{"id", "a"}, {"name", "STRASSE"}},
                                         {{"id", "m"}, {"name", "Beta"}}})}}}});
  EXPECT_EQ(ids(client().list_models()), (std::vector<std::string>{"Z1", "z2", "m", "a", "b"}));
}

TEST_F(ModelListingTest, EachPagingFormLeadsToItsNextAddress) {
  struct Case {
    const char* why;
    Json first_page;  // holds one entry "p1"
    std::string next_target;
  };
  // A different host and port than the fake provider, so following this address would leave the
  // origin that was given the key.
  const std::string other_origin = "http://127.0.0.3:1/v1/models?page=2";
  // A `next` address is requested as it stands, while a cursor is written into the current address
  // under its own parameter name with limit=100 added: last_id becomes `after`, next_page_token
  // `page_token`, nextPageToken `pageToken` and next_cursor `cursor`. A blank or foreign `next`
  // does not end the listing by itself; the cursor forms are still tried.
  const std::vector<Case> cases = {
      {"relative next", {{"next", "/v1/models?page=2"}}, "/v1/models?page=2"},
      {"next relative to the page", {{"next", "models?page=2"}}, "/v1/models?page=2"},
      {"absolute links.next", {{"links", {{"next", provider_.url("/v1/models?page=2")}}}}, "/v1/models?page=2"},
      {"blank next falls through",
       {{"next", "  "}, {"has_more", true}, {"last_id", "m-42"}},
       "/v1/models?after=m-42&limit=100"},
      {"has_more and last_id", {{"has_more", true}, {"last_id", "m-42"}}, "/v1/models?after=m-42&limit=100"},
      {"next_page_token, form encoded", {{"next_page_token", "t 1/2"}}, "/v1/models?page_token=t+1%2F2&limit=100"},
      {"nextPageToken", {{"nextPageToken", "abc"}}, "/v1/models?pageToken=abc&limit=100"},
      {"next_cursor", {{"next_cursor", "c9"}}, "/v1/models?cursor=c9&limit=100"},
      {"meta.next_cursor", {{"meta", {{"next_cursor", "c9"}}}}, "/v1/models?cursor=c9&limit=100"},
      {"foreign next passes to the cursor form",
       {{"next", other_origin}, {"next_cursor", "c9"}},
       "/v1/models?cursor=c9&limit=100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Json first = c.first_page;
    first["data"] = Json::array({"p1"});
    // The second page names no successor, so a correct client stops after exactly two requests.
    serve_pages({{"/v1/models", first}, {c.next_target, {{"data", Json::array({"p2"})}}}});
    // The request log is not cleared between cases, so only the targets recorded from this
    // position on are compared.
    const size_t before = provider_.request_count();
    EXPECT_EQ(ids(client().list_models()), (std::vector<std::string>{"p1", "p2"}));
    const auto all = targets();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
              (std::vector<std::string>{"/v1/models", c.next_target}));
  }
}

TEST(NextModelsPageTest, QueryRewritingAndStops) {
  struct Case {
    const char* why;
    std::string current;
    Json payload;
    std::string expected;
  };
  // An empty result means stop. In the first case `after=old` is replaced in place, limit=20 is
  // kept instead of becoming 100, and `x=a+b` is not re-encoded. Scheme, host and port must all
  // match for a `next` to be followed; host case is ignored in that comparison but kept in the
  // returned address. References resolve against the current page, so "../v2/models" seen from
  // /v1/models gives /v2/models.
  const std::vector<Case> cases = {
      {"existing parameters keep their order, same name replaced",
       "https://h.test/v1/models?limit=20&after=old&x=a+b",
       {{"has_more", true}, {"last_id", "new"}},
       "https://h.test/v1/models?limit=20&after=new&x=a+b"},
      {"a new parameter goes last, limit added",
       "https://h.test/v1/models?x=1",
       {{"nextPageToken", "p"}},
       "https://h.test/v1/models?x=1&pageToken=p&limit=100"},
      {"has_more false", "https://h.test/m", {{"has_more", false}, {"last_id", "a"}}, ""},
      {"has_more without last_id", "https://h.test/m", {{"has_more", true}}, ""},
      {"foreign host without a cursor stops",
       "https://h.test/v1/models",
       {{"next", "https://evil.test/v1/models?p=2"}},
       ""},
      {"other port is another origin", "https://h.test/v1/models", {{"next", "https://h.test:8443/v1/models"}}, ""},
      {"other scheme is another origin", "https://h.test/v1/models", {{"next", "http://h.test/v1/models?p=2"}}, ""},
      {"host case does not matter",
       "https://h.test/v1/models",
       {{"next", "https://H.TEST/v1/models?p=2"}},
       "https://H.TEST/v1/models?p=2"},
      {"query-only reference", "https://h.test/v1/models?p=1", {{"next", "?p=2"}}, "https://h.test/v1/models?p=2"},
      {"dot segments", "https://h.test/v1/models", {{"next", "../v2/models"}}, "https://h.test/v2/models"},
      {"non-text next is ignored", "https://h.test/m", {{"next", 5}}, ""},
      {"a list answer has no next page", "https://h.test/m", Json::array({"a"}), ""},
      {"nothing to follow", "https://h.test/m", {{"data", Json::array()}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProviderChatClient::next_models_page(c.current, c.payload), c.expected) << c.why;
  }
}

TEST_F(ModelListingTest, RepeatedNextStopsAfterTheRepeatedPage) {
  // Page two names itself as its successor. Its entries still count, but an address already
  // fetched is not fetched again; otherwise the loop would run on to the page limit.
  serve_pages({{"/v1/models", {{"data", Json::array({"a"})}, {"next", "/v1/models?page=2"}}},
               {"/v1/models?page=2", {{"data", Json::array({"b"})}, {"next", "/v1/models?page=2"}}}});
  EXPECT_EQ(ids(client().list_models()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(provider_.request_count(), 2u);
}

TEST_F(ModelListingTest, ForeignNextWithoutCursorStopsAfterThatPage) {
  // Leaving the origin is refused quietly: the entries read so far are returned and no error is
  // raised.
  serve_pages({{"/v1/models", {{"data", Json::array({"a"})}, {"next", "http://127.0.0.3:9/v1/models?page=2"}}}});
  EXPECT_EQ(ids(client().list_models()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(provider_.request_count(), 1u);
}

TEST_F(ModelListingTest, SameIdOnTwoPagesKeepsTheFirstName) {
  // Duplicates are recognised across pages by id alone, so a different name on a later page
  // changes nothing.
  serve_pages({{"/v1/models", {{"data", Json::array({{{"id", "x"}, {"name", "first"}}})}, {"next_cursor", "2"}}},
               {"/v1/models?cursor=2&limit=100", {{"data", Json::array({{{"id", "x"}, {"name", "second"}}, "y"})}}}});
  EXPECT_EQ(client().list_models(), (std::vector<ModelEntry>{{"x", "first"}, {"y", "y"}}));
}

TEST_F(ModelListingTest, AnEmptyLastPageEndsTheListing) {
  // An empty array is a valid page, not an unsupported format, and a null cursor counts as no
  // cursor.
  serve_pages({{"/v1/models", {{"data", Json::array({"a"})}, {"next_cursor", "2"}}},
               {"/v1/models?cursor=2&limit=100", {{"data", Json::array()}, {"next_cursor", nullptr}}}});
  EXPECT_EQ(ids(client().list_models()), (std::vector<std::string>{"a"}));
}

TEST_F(ModelListingTest, PageLimitIsFifty) {
  // The handler increments the count through the pointer, since a lambda that is not mutable
  // cannot change an int captured by value. Each answer carries a new cursor ("1", "2", ...), so
  // neither a repeated address nor a missing one can end the listing, and the page limit must. The
  // target doubles as the model id, which makes the 50 entries distinct.
  auto served = std::make_shared<int>(0);
  provider_.set_handler([served](const RecordedRequest& request) {
    return ScriptedResponse::json(
        {{"data", Json::array({request.target})}, {"next_cursor", std::to_string(++*served)}});
  });
  EXPECT_EQ(client().list_models().size(), 50u);
  EXPECT_EQ(provider_.request_count(), 50u);
}

TEST_F(ModelListingTest, EntryLimitIsTenThousandAndStopsPaging) {
  Json data = Json::array();
  // The ids are distinct, so removing duplicates cannot hide a wrong limit. They run from m0 to
  // m10049, which makes m10000 the first one over it.
  for (int i = 0; i < 10050; ++i) data.push_back("m" + std::to_string(i));
  // The cursor would lead to an unserved target, so asking for another page after the limit would
  // also end in an error.
  serve_pages({{"/v1/models", {{"data", data}, {"next_cursor", "more"}}}});
  const auto entries = client().list_models();
  EXPECT_EQ(entries.size(), 10000u);
  EXPECT_EQ(provider_.request_count(), 1u);
  // The first 10,000 are the ones kept.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const ModelEntry& e) { return e.id == "m10000"; }), 0);
}

TEST_F(ModelListingTest, Failures) {
  const std::string unsupported = "模型列表接口格式不受支持，请手动输入模型 ID。";
  // Valid JSON without a list in a known place gets the "unsupported" text: `data` as an object,
  // neither member present, `models` as text, or a bare text. A 200 whose body does not parse has
  // a message of its own, and HTTP errors get the texts of friendly_http_error with the action
  // "读取模型列表".
  const std::vector<std::pair<ScriptedResponse, std::string>> cases = {
      {ScriptedResponse::json({{"data", {{"id", "x"}}}}), unsupported},
      {ScriptedResponse::json({{"object", "list"}}), unsupported},
      {ScriptedResponse::json({{"models", "x"}}), unsupported},
      {ScriptedResponse::json("text"), unsupported},
      {{.status = 200, .body = "<html>"}, "模型列表接口返回了无效数据，请检查 API 地址。"},
      {{.status = 401, .body = "{}"}, "模型 API Key 无效或已失效，请到“模型中心”重新填写并测试连接。"},
      {{.status = 418, .body = "teapot"}, "读取模型列表失败（HTTP 418），请检查模型名称、API 地址和服务商配置。"},
  };
  for (const auto& [response, message] : cases) {
    SCOPED_TRACE(response.body);
    provider_.enqueue(response);
    EXPECT_EQ(model_error(client()), message);
  }
  // The connection fails before there is any HTTP status, so the network message is expected
  // instead of one with a code.
  const kivo::testing::ClosedPort closed("127.0.0.2");
  EXPECT_EQ(model_error(ProviderChatClient("http://127.0.0.2:" + std::to_string(closed.port()), "k", "m")),
            "无法读取模型列表，请检查网络、API 地址和服务商状态。");
}

TEST_F(ModelListingTest, FailureOnALaterPageDiscardsEverything) {
  // The queue answers in order: a good page, then a 500. The entry "a" must not come back as a
  // partial list, and the count of two shows that the failed page is not retried.
  provider_.enqueue_json({{"data", Json::array({"a"})}, {"next_cursor", "2"}});
  provider_.enqueue({.status = 500, .body = ""});
  EXPECT_EQ(model_error(client()), "模型服务暂时不可用，请稍后重试。");
  EXPECT_EQ(provider_.request_count(), 2u);
}

TEST_F(ModelListingTest, JsonFormForTheRoute) {
  serve_pages({{"/v1/models", Json::array({"b", "a"})}});
  // The JSON form carries the same normalised entries in the same sorted order, as objects with id
  // and name.
  EXPECT_EQ(client().list_models_json(), Json::array({{{"id", "a"}, {"name", "a"}}, {{"id", "b"}, {"name", "b"}}}));
}

}  // namespace
}  // namespace kivo::model
