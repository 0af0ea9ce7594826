/*
 * Reads a provider's model list page by page and returns it sorted by name. list_models fetches
 * each page, read_models_page adds its entries to the shared list and id set, and next_models_page
 * works out the following address from whichever paging style the answer uses. An empty address
 * ends the loop, as do a repeated address and the page and entry limits.
 */
#include <algorithm>
#include <set>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "model/anthropic_adapter.hpp"
#include "model/provider_chat_client.hpp"
#include "model/url.hpp"
#include "model/wire.hpp"

namespace kivo::model {

namespace text = core::text;
using core::Json;

namespace {

constexpr int MAX_PAGES = 50;
constexpr size_t MAX_ENTRIES = 10000;
// Applies to each page request, not to the listing as a whole.
constexpr int PAGE_TIMEOUT_SECONDS = 20;

const Json* truthy_member(const Json& object, std::string_view key) {
  const Json* found = core::json::find(object, key);
  return found && core::json::truthy(*found) ? found : nullptr;
}

// Empty values count as missing, so an empty "display_name" lets the next key supply the name.
std::string first_text(const Json& object, std::initializer_list<std::string_view> keys, const std::string& fallback) {
  for (auto key : keys) {
    if (const Json* found = truthy_member(object, key)) return core::json::to_text(*found);
  }
  return fallback;
}

// The entries of one page: null when the answer holds none in a form we know.
const Json* page_entries(const Json& answer) {
  if (answer.is_array()) return &answer;
  if (!answer.is_object()) return nullptr;
  // A filled "data" wins, but an empty one must not hide entries under "models"; it is accepted
  // only after that lookup.
  if (const Json* data = truthy_member(answer, "data")) return data;
  if (const Json* models = core::json::find(answer, "models"); models && !models->is_null()) return models;
  // An empty last page is an empty list, not an unknown format.
  if (const Json* data = core::json::find(answer, "data"); data && data->is_array()) return data;
  return nullptr;
}

}  // namespace

// Tries the paging styles in a fixed order: a full link, then a last id, then tokens, then a
// cursor. An empty result means there is no further page.
std::string ProviderChatClient::next_models_page(const std::string& current, const Json& payload) {
  if (!payload.is_object()) return "";

  std::string next;
  if (const Json* value = core::json::find(payload, "next"); value && value->is_string())
    next = value->get<std::string>();
  if (text::trim(next).empty()) {
    const Json* links = core::json::find(payload, "links");
    const Json* value = links ? core::json::find(*links, "next") : nullptr;
    next = value && value->is_string() ? value->get<std::string>() : "";
  }
  if (!text::trim(next).empty()) {
    const std::string resolved = url::resolve(current, text::trim(next));
    // The next request carries the same key headers, so a link is followed only within the origin
    // of the current page. Any other link is ignored and the remaining styles are still tried.
    if (url::same_origin(resolved, current)) return resolved;
  }

  // The last id alone is not enough: a final page may carry one too, so has_more must be set.
  if (core::json::flag(payload, "has_more")) {
    if (const Json* last_id = truthy_member(payload, "last_id"))
      return url::with_page_parameter(current, "after", core::json::to_text(*last_id));
  }
  if (const Json* token = truthy_member(payload, "next_page_token"))
    return url::with_page_parameter(current, "page_token", core::json::to_text(*token));
  if (const Json* token = truthy_member(payload, "nextPageToken"))
    return url::with_page_parameter(current, "pageToken", core::json::to_text(*token));
  const Json* cursor = truthy_member(payload, "next_cursor");
  if (!cursor) {
    if (const Json* meta = core::json::find(payload, "meta")) cursor = truthy_member(*meta, "next_cursor");
  }
  if (cursor) return url::with_page_parameter(current, "cursor", core::json::to_text(*cursor));
  return "";
}

// Appends to lists owned by the caller, so duplicates are recognised across pages and the limit
// counts the total. Returns the next page's address, or an empty string when reading should stop.
std::string read_models_page(std::string_view body, const std::string& current, std::vector<ModelEntry>& entries,
                             std::set<std::string>& seen_ids, size_t max_entries) {
  wire::require_utf8(body);
  auto answer = core::try_parse_json(body);
  if (!answer) throw core::ModelError("模型列表接口返回了无效数据，请检查 API 地址。");

  const Json* items = page_entries(*answer);
  if (!items || !items->is_array()) throw core::ModelError("模型列表接口格式不受支持，请手动输入模型 ID。");
  for (const Json& item : *items) {
    if (entries.size() >= max_entries) break;
    std::string id;
    std::string name;
    if (item.is_string()) {
      id = name = text::trim(item.get<std::string>());
    } else if (item.is_object()) {
      id = text::trim(first_text(item, {"id", "name"}, ""));
      name = text::trim(first_text(item, {"display_name", "displayName", "name"}, id));
    }
    // Drops the 7 characters of the resource prefix: "models/abc" becomes "abc", before the
    // duplicate test, so both spellings count as one model.
    if (text::starts_with(id, "models/")) id.erase(0, 7);
    // Items that are neither text nor object still have an empty id and are skipped here; of equal
    // ids the first is kept.
    if (id.empty() || !seen_ids.insert(id).second) continue;
    entries.push_back({id, name.empty() ? id : name});
  }
  // A bare array has no place for paging fields, so it is a complete list.
  if (entries.size() >= max_entries || !answer->is_object()) return "";
  return ProviderChatClient::next_models_page(current, *answer);
}

std::vector<ModelEntry> ProviderChatClient::list_models() {
  core::Headers headers = {{"Accept", "application/json"}};
  // Without a key no authentication header is sent, which suits local services that need none.
  if (!api_key.empty()) {
    if (protocol == Protocol::Anthropic) {
      headers.emplace_back("x-api-key", api_key);
      headers.emplace_back("anthropic-version", std::string(anthropic::API_VERSION));
    } else if (protocol == Protocol::Azure) {
      headers.emplace_back("api-key", api_key);
    } else {
      headers.emplace_back("Authorization", "Bearer " + api_key);
    }
  }

  std::vector<ModelEntry> entries;
  std::set<std::string> seen_ids;
  std::set<std::string> fetched;
  std::string page = endpoint("/models");
  // The insert fails for an address already fetched, which ends the loop when a service keeps
  // pointing back to an earlier page.
  for (int count = 0; count < MAX_PAGES && !page.empty() && fetched.insert(page).second; ++count) {
    core::HttpRequest request;
    request.url = page;
    request.headers = headers;
    wire::set_time_limit(request, PAGE_TIMEOUT_SECONDS);
    request.reuse_connection = true;
    core::HttpResponse response;
    try {
      response = core::http_request(request);
    } catch (const core::HttpFailure&) {
      // A failure on a later page discards the entries already read: the caller gets the full
      // result or an error.
      throw core::ModelError("无法读取模型列表，请检查网络、API 地址和服务商状态。");
    }
    if (response.status >= 400)
      throw core::ModelError(friendly_http_error(response.status, text::sanitize(response.body), "读取模型列表"));
    page = read_models_page(response.body, page, entries, seen_ids, MAX_ENTRIES);
  }

  // Folded names and ids are computed once per entry instead of in each comparison. "alpha" then
  // sorts before "Beta", and equal names are ordered by id.
  std::vector<std::pair<std::pair<std::string, std::string>, ModelEntry>> keyed;
  keyed.reserve(entries.size());
  // The keys are built before the entry is moved from, because a braced list is evaluated left to
  // right; its name and id are still intact then.
  for (auto& entry : entries)
    keyed.push_back({{text::casefold(entry.name), text::casefold(entry.id)}, std::move(entry)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ModelEntry> sorted;
  sorted.reserve(keyed.size());
  for (auto& item : keyed) sorted.push_back(std::move(item.second));
  return sorted;
}

Json ProviderChatClient::list_models_json() {
  Json list = Json::array();
  for (const auto& entry : list_models()) list.push_back({{"id", entry.id}, {"name", entry.name}});
  return list;
}

}  // namespace kivo::model
