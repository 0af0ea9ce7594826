// The organisation's models: the list (never a key), saving one (administrators), usage per model and
// member, and the gateway that carries one model turn of a team chat.
#include "account_service/clock.hpp"
#include "account_service/model_gateway.hpp"
#include "account_service/org_access.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

// Only the chat route passes this body limit: 16 << 20 is 16,777,216 bytes, or 16 MiB. Starting
// from size_t{16} makes the shift happen in size_t rather than int.
constexpr size_t CHAT_BODY_BYTES = size_t{16} << 20;
constexpr size_t MAX_CHAT_MESSAGES = 2000;
constexpr size_t MAX_CHAT_TOOLS = 256;
constexpr size_t API_KEY_MAX_CHARS = 4096;
constexpr const char* NO_MODEL = "企业管理员尚未配置企业模型";

// save_model seals a key with this string and chat opens it with the same one, so both must build
// it here from the same organisation id. Changing the prefix would make chat ask for stored keys
// under a different context.
std::string key_context(const std::string& org_id) { return "kivo-org-model:" + org_id; }

ApiResponse list_models(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  core::Json items = core::Json::array();
  for (const auto& model : service.store().team.models(member.org.id)) {
    // The admin flag decides whether base_url is included. Other members see which models exist
    // and whether each has a key, but not the address.
    items.push_back(model_json(model, member.is_admin()));
  }
  core::Json body = core::Json::object();
  body["count"] = items.size();
  body["items"] = std::move(items);
  return {200, body, {}};
}

// The model name is the identity within the organisation: saving a known name updates that model,
// a new name adds one. Both cases answer 201.
ApiResponse save_model(AccountService& service, ApiRequest& request) {
  Membership admin = require_admin(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::string name = read_text(reader, body, "name", "模型名称", 200, true);
  std::string display_name = read_text(reader, body, "display_name", "显示名称", 200, false);
  std::string protocol = read_text(reader, body, "protocol", "协议", 20, false);
  if (protocol.empty()) protocol = "openai";
  if (protocol != "openai" && protocol != "azure" && protocol != "anthropic") {
    reader.add_error("protocol", "协议只能是 openai、azure 或 anthropic");
  }
  std::string base_url = read_text(reader, body, "base_url", "接口地址", 2000, true);
  if (!base_url.empty() && !core::text::starts_with(base_url, "https://") &&
      !core::text::starts_with(base_url, "http://")) {
    reader.add_error("base_url", "接口地址必须以 http:// 或 https:// 开头");
  }
  // Unset means the key was not sent, or was null. It then reaches the store as NULL and the
  // stored key is kept, so an administrator can change the address without sending the key again.
  std::optional<std::string> api_key;
  if (const core::Json* key = core::json::find(body, "api_key"); key && !key->is_null()) {
    // Length is counted before trimming, so 4096 characters plus one trailing space is refused.
    if (!key->is_string() || core::text::length(key->get<std::string>()) > API_KEY_MAX_CHARS) {
      reader.add_error("api_key", "API Key 应为不超过 4096 个字符的文本");
    } else {
      api_key = core::text::trim(key->get<std::string>());
    }
  }
  bool make_default = reader.boolean("is_default");
  reader.finish();
  // The fallback waits until finish() has passed, so it copies a name that was accepted.
  if (display_name.empty()) display_name = name;
  std::optional<std::string> sealed;
  if (api_key) sealed = api_key->empty() ? "" : service.seal().seal(*api_key, key_context(admin.org.id));
  OrgModel model = service.store().team.save_model(admin.org.id, name, display_name, protocol, base_url, sealed,
                                                   make_default, iso_from_unix(request.now));
  core::Json answer = core::Json::object();
  answer["ok"] = true;
  answer["model"] = model_json(model, true);
  return {201, answer, {}};
}

ApiResponse usage(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  // For an administrator the user filter is dropped and everyone's rows come back; other callers
  // are held to their own.
  core::Json items = service.store().team.usage(member.org.id, member.is_admin() ? "" : member.user_id);
  core::Json totals = {
      {"requests", 0}, {"failed_requests", 0}, {"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}};
  for (const auto& item : items) {
    // Each name in totals must also be a key of the items built by TeamStore::usage, so a rename
    // has to be made in both places. With no items the totals stay at zero.
    for (auto& [name, value] : totals.items()) value = value.get<int64_t>() + item[name].get<int64_t>();
  }
  core::Json body = core::Json::object();
  body["scope"] = member.is_admin() ? "organization" : "self";
  body["count"] = items.size();
  body["items"] = std::move(items);
  body["totals"] = std::move(totals);
  return {200, body, {}};
}

ApiResponse chat(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  const core::Json* messages = core::json::find(body, "messages");
  if (!messages || !messages->is_array() || messages->empty()) {
    reader.add_error("messages", "messages 必须是非空的消息列表");
  } else if (messages->size() > MAX_CHAT_MESSAGES) {
    reader.add_error("messages", "消息过多");
  } else {
    for (const auto& message : *messages) {
      if (!message.is_object() || !message.contains("role") || !message["role"].is_string()) {
        reader.add_error("messages", "每条消息都必须是带 role 的对象");
        break;
      }
    }
  }
  const core::Json* tools = core::json::find(body, "tools");
  if (tools && !tools->is_null() && (!tools->is_array() || tools->size() > MAX_CHAT_TOOLS)) {
    reader.add_error("tools", "tools 必须是工具列表");
  }
  // Dereferencing messages further down depends on finish() not returning once the missing-list
  // error has been added.
  reader.finish();

  Store& store = service.store();
  auto model = store.team.chat_model(member.org.id);
  if (!model) throw ApiError(409, NO_MODEL);
  std::string api_key;
  if (!model->sealed_key.empty()) {
    try {
      api_key = service.seal().open(model->sealed_key, key_context(member.org.id));
    } catch (const std::runtime_error&) {
      throw ApiError(500, "企业模型密钥无法解开，请企业管理员重新保存模型");
    }
  }
  // A named empty list, so that offered can be a reference in both cases: the request's own tools
  // are not copied, and this one lives until the gateway call is over.
  const core::Json no_tools = core::Json::array();
  const core::Json& offered = tools && tools->is_array() ? *tools : no_tools;
  std::string at = iso_from_unix(request.now);
  try {
    GatewayAnswer answer = call_org_model(*model, api_key, *messages, offered, service.options().model_timeout_seconds);
    store.team.record_usage(member.org.id, model->name, member.user_id, true, answer.prompt_tokens,
                            answer.completion_tokens, at);
    core::Json out = core::Json::object();
    out["message"] = std::move(answer.message);
    out["model"] = model->name;
    out["usage"] = {{"prompt_tokens", answer.prompt_tokens},
                    {"completion_tokens", answer.completion_tokens},
                    {"total_tokens", answer.prompt_tokens + answer.completion_tokens}};
    return {200, out, {}};
  } catch (const GatewayFailure& failure) {
    // A failed turn is recorded with zero tokens before the gateway's status is passed on, so it
    // counts in failed_requests. A missing model or a key that cannot be opened leaves before this
    // try block and adds no usage row.
    store.team.record_usage(member.org.id, model->name, member.user_id, false, 0, 0, at);
    throw ApiError(failure.status(), failure.what());
  }
}

}  // namespace

void add_team_model_routes(RouteTable& routes, AccountService& service) {
  // The handlers copy this pointer and use it on later requests, so the service must outlive the
  // route table.
  AccountService* s = &service;
  routes.add({"GET", "/api/team/models", true, [s](ApiRequest& r) { return list_models(*s, r); }});
  routes.add({"POST", "/api/team/models", true, [s](ApiRequest& r) { return save_model(*s, r); }});
  routes.add({"GET", "/api/team/models/usage", true, [s](ApiRequest& r) { return usage(*s, r); }});
  routes.add({"POST", "/api/team/models/chat", true, [s](ApiRequest& r) { return chat(*s, r); }, CHAT_BODY_BYTES});
}

}  // namespace kivo::account_service
