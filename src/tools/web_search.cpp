/*
 * Runs one web search against the configured provider and turns the answer into a numbered list of
 * sources. web_search checks the query and key, asks for approval, then builds the provider's
 * request with brave_request or tavily_request, sends it and parses the body. result_list hides
 * where each provider keeps its hits, so the loop that builds the sources is the same for both.
 * Failures of the transfer, status or answer format become core::ToolError, which execute reports
 * as a tool result instead of ending the run.
 */
#include "tools/web_search.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "tools/text_lines.hpp"
#include "tools/tool_registry.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

constexpr size_t TITLE_CHARS = 300;
constexpr size_t SNIPPET_CHARS = 1200;
constexpr std::chrono::seconds ANSWER_WAIT{25};
// Shared by all the shape checks in result_list, so the user sees one message whichever level of
// the answer is malformed.
const std::string FORMAT_FAILURE = "联网搜索失败：搜索服务返回的内容格式无效";

// A variable that is set but empty counts as unset. Trailing slashes go because callers append a
// path that starts with one: an address ending in "//" still joins "/search" with a single slash.
std::string origin_from(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  std::string origin = value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// The key travels in a header, not in the address. The query has to be encoded, or an "&" in it
// would start a new parameter.
core::HttpRequest brave_request(const std::string& query, long long limit, const std::string& key) {
  core::HttpRequest request;
  request.method = "GET";
  request.url = brave_search_origin() + "/res/v1/web/search?q=" + form_encode(query) +
                "&count=" + std::to_string(limit) + "&search_lang=zh-hans";
  request.headers = {{"Accept", "application/json"}, {"X-Subscription-Token", key}};
  return request;
}

core::HttpRequest tavily_request(const std::string& query, long long limit, const std::string& key) {
  core::Json body = core::Json::object();
  body["api_key"] = key;
  body["query"] = query;
  body["max_results"] = limit;
  body["search_depth"] = "advanced";
  core::HttpRequest request;
  request.method = "POST";
  request.url = tavily_origin() + "/search";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = core::dumps(body, {.ensure_ascii = true});
  return request;
}

// A member as text: strings as they are, other values in their text form, absent or null as "".
std::string member_text(const core::Json& item, std::string_view name) { return core::json::text(item, name); }

// The provider's result list; a missing list is empty, a list of another shape is a format failure.
const core::Json* result_list(const core::Json& data, bool brave) {
  // Static because its address is returned; the other results point into `data`, which the caller
  // must keep alive while it reads them.
  static const core::Json empty_list = core::Json::array();
  if (!data.is_object()) throw core::ToolError(FORMAT_FAILURE);
  const core::Json* holder = &data;
  // Brave nests its hits under web.results, Tavily has results at the top level.
  if (brave) {
    holder = core::json::find(data, "web");
    if (holder == nullptr || holder->is_null()) return &empty_list;
    if (!holder->is_object()) throw core::ToolError(FORMAT_FAILURE);
  }
  const core::Json* results = core::json::find(*holder, "results");
  if (results == nullptr || results->is_null()) return &empty_list;
  if (!results->is_array()) throw core::ToolError(FORMAT_FAILURE);
  return results;
}

core::Json web_search(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string query = core::text::trim(text_argument(arguments, "query"));
  if (query.empty()) throw core::ToolError("搜索关键词不能为空");
  // Checked before the approval, so nobody is asked about a search that could not be sent.
  if (runtime.web_search_key.empty()) throw core::ToolError("请先在设置中配置联网搜索 API Key");
  runtime.approve("network", "联网搜索：" + query);

  // Read after the question, in the order of the checks: a blank query or a missing key is reported as
  // such whatever the count says.
  const long long limit = std::clamp<long long>(whole_number_argument(arguments, "count", 5), 1, 10);
  // Folding lets "Brave" and "brave" select the same provider; the folded form is also what the
  // result reports.
  const std::string provider = core::text::casefold(runtime.web_search_provider);
  const bool brave = provider == "brave";
  if (!brave && provider != "tavily") throw core::ToolError("当前只支持 Brave Search 或 Tavily");
  core::HttpRequest request = brave ? brave_request(query, limit, runtime.web_search_key)
                                    : tavily_request(query, limit, runtime.web_search_key);
  request.connect_timeout = ANSWER_WAIT;
  request.total_timeout = ANSWER_WAIT;
  // Redirects are not followed: the key would travel to whatever host the answer names.
  request.follow_redirects = false;

  core::HttpResponse response;
  try {
    response = core::http_request(request);
  } catch (const core::HttpFailure& failure) {
    throw core::ToolError("联网搜索失败：" + failure.reason());
  }
  // The body of an error answer is never read.
  if (response.status < 200 || response.status >= 300) {
    // As redirects are not followed, a 302 ends here too.
    throw core::ToolError("联网搜索服务返回 HTTP " + std::to_string(response.status));
  }
  require_utf8(response.body);
  // Declared outside the try block because `items` below refers into it until the sources are
  // built.
  std::optional<core::Json> data;
  try {
    data = core::parse_json(response.body);
  } catch (const core::InvalidInput& failure) {
    throw core::ToolError(std::string("联网搜索失败：") + failure.what());
  }

  const core::Json& items = *result_list(*data, brave);
  core::Json results = core::Json::array();
  // Guards against a provider that sends more hits than asked for. Entries skipped below still use
  // up their place, so fewer than `limit` sources may come out.
  const size_t taken = std::min(items.size(), static_cast<size_t>(limit));
  for (size_t index = 0; index < taken; ++index) {
    const core::Json& item = items[index];
    if (!item.is_object()) continue;  // keeps its number, like a source without a web address
    const std::string url = member_text(item, "url");
    if (!url.starts_with("https://") && !url.starts_with("http://")) continue;
    // The excerpt is "description" at Brave and "content" at Tavily; the choice goes by which one
    // is filled, not by the provider.
    std::string snippet = member_text(item, "description");
    if (snippet.empty()) snippet = member_text(item, "content");
    core::Json source = core::Json::object();
    // The number is the position in the provider's list, not in `results`: if the second of three
    // hits is skipped, the citations are 1 and 3.
    source["citation"] = index + 1;
    source["title"] = core::text::cut(member_text(item, "title"), TITLE_CHARS);
    source["url"] = url;
    source["snippet"] = core::text::cut(snippet, SNIPPET_CHARS);
    results.push_back(std::move(source));
  }

  core::Json result = core::Json::object();
  result["query"] = query;
  result["provider"] = provider;
  result["results"] = std::move(results);
  result["citation_instruction"] = CITATION_INSTRUCTION;
  return result;
}

}  // namespace

std::string brave_search_origin() { return origin_from("KIVO_BRAVE_SEARCH_URL", BRAVE_SEARCH_ORIGIN); }
std::string tavily_origin() { return origin_from("KIVO_TAVILY_URL", TAVILY_ORIGIN); }

// Replacing after the encoding cannot hit text the user typed: a literal "%20" has already become
// "%2520", which does not contain "%20".
std::string form_encode(std::string_view text) { return core::text::replace_all(core::url_encode(text), "%20", "+"); }

void register_web_search(ToolRegistry& registry) { registry.add("web_search", web_search); }

}  // namespace kivo::tools
