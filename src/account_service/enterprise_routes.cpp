// Enterprise spaces and uploads: the caller's organisation context, its spaces, and the chats and files
// members place there.
#include "account_service/clock.hpp"
#include "account_service/org_access.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

// 8 * 1,048,576 = 8,388,608 bytes, applied to the upload route only.
constexpr size_t UPLOAD_BODY_BYTES = size_t{8} << 20;
// The two limits act differently: a longer title is cut, while a longer source id is refused with
// a field error.
constexpr size_t TITLE_MAX_CHARS = 200;
constexpr size_t SOURCE_ID_MAX_CHARS = 1000;

core::Json list_answer(core::Json items) {
  core::Json body = core::Json::object();
  // The count is taken before the move, which leaves items without its contents.
  body["count"] = items.size();
  body["items"] = std::move(items);
  return body;
}

// Answers callers without an organisation too, with joined set to false and null fields, where the
// other handlers here go through require_member. A membership with recycled_at set counts as not
// joined.
ApiResponse context(AccountService& service, ApiRequest& request) {
  Store& store = service.store();
  auto membership = store.orgs.membership(request.grant->user_id);
  core::Json body = core::Json::object();
  const bool joined = membership && !membership->recycled_at;
  body["joined"] = joined;
  body["organization"] = joined ? org_json(membership->org) : core::Json(nullptr);
  body["role"] = joined ? core::Json(membership->role) : core::Json(nullptr);
  body["is_admin"] = joined && membership->is_admin();
  body["default_space_id"] = core::Json(nullptr);
  if (joined) {
    // default_space_id stays null when no space can be resolved.
    if (auto space = store.orgs.resolve_space(membership->org.id, "")) body["default_space_id"] = *space;
  }
  return {200, body, {}};
}

ApiResponse spaces(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  return {200, list_answer(service.store().orgs.spaces(member.org.id)), {}};
}

// Passes the caller's id and admin state along with the organisation, so the store has what it
// needs to choose the rows.
ApiResponse uploads(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  return {200, list_answer(service.store().orgs.uploads(member.org.id, member.user_id, member.is_admin())), {}};
}

// Collects field errors across the whole body before finish(), then resolves the space and stores
// the item. Nothing is written until both have passed.
ApiResponse upload(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  UploadInput input;
  const core::Json* space = core::json::find(body, "space_id");
  // A missing space_id and an explicit null are treated alike; any other non-text value is an
  // error.
  if (space && !space->is_null() && !space->is_string()) reader.add_error("space_id", "空间标识应为文本或 null");
  std::string space_id = space && space->is_string() ? core::text::trim(space->get<std::string>()) : "";
  auto kind = reader.required_text("kind");
  if (kind && *kind != "chat" && *kind != "file") reader.add_error("kind", "上传类型只能是 chat 或 file");
  input.title = core::text::trim(reader.optional_text("title"));
  input.source_id = reader.optional_text("source_id");
  if (core::text::length(input.source_id) > SOURCE_ID_MAX_CHARS) reader.add_error("source_id", "来源标识过长");
  input.consent = reader.boolean("consent_enterprise_admin_access");
  const core::Json* content = core::json::find(body, "content");
  if (!content || !content->is_object()) {
    reader.add_error("content", "上传内容必须是一个对象");
  } else if (kind && *kind == "chat") {
    const core::Json* messages = core::json::find(*content, "messages");
    if (!messages || !messages->is_array()) reader.add_error("content", "聊天内容必须包含 messages 列表");
  } else if (kind && *kind == "file") {
    const core::Json* path = core::json::find(*content, "path");
    if (!path || !path->is_string()) reader.add_error("content", "文件内容必须包含 path 文本");
  }
  // The code below dereferences kind and content, so it relies on finish() not returning once an
  // error has been recorded.
  reader.finish();
  input.kind = *kind;
  // The default title is chosen after finish() because it depends on a valid kind.
  if (input.title.empty()) input.title = input.kind == "chat" ? "Kivo 聊天" : "未命名文件";
  input.title = core::text::cut(input.title, TITLE_MAX_CHARS);
  input.content = core::dumps(*content);

  Store& store = service.store();
  // The lookup is limited to the member's own organisation, so a space id that does not resolve
  // there gives a 404.
  auto resolved = store.orgs.resolve_space(member.org.id, space_id);
  if (!resolved) throw ApiError(404, "找不到该企业空间");
  input.space_id = *resolved;
  // The store reports whether it replaced an existing item. That changes the replaced field and
  // the message, but the status is 201 either way.
  auto [item, replaced] = store.orgs.put_upload(member.org.id, member.user_id, input, iso_from_unix(request.now));
  core::Json answer = core::Json::object();
  answer["ok"] = true;
  answer["replaced"] = replaced;
  answer["upload"] = std::move(item);
  answer["message"] = replaced ? "已更新企业空间中的内容" : "已上传到企业空间";
  return {201, answer, {}};
}

}  // namespace

// The lambdas keep a plain pointer to the service, which must outlive the routes. Only the upload
// route passes a body limit of its own.
void add_enterprise_routes(RouteTable& routes, AccountService& service) {
  AccountService* s = &service;
  routes.add({"GET", "/api/enterprise/context", true, [s](ApiRequest& r) { return context(*s, r); }});
  routes.add({"GET", "/api/enterprise/spaces", true, [s](ApiRequest& r) { return spaces(*s, r); }});
  routes.add({"GET", "/api/enterprise/uploads", true, [s](ApiRequest& r) { return uploads(*s, r); }});
  routes.add(
      {"POST", "/api/enterprise/uploads", true, [s](ApiRequest& r) { return upload(*s, r); }, UPLOAD_BODY_BYTES});
}

}  // namespace kivo::account_service
