// The organisation's endpoint families: enterprise spaces and uploads, the team workspace and its model
// gateway. The program keeps none of this data; it carries requests and relays the answers.
#include "account/account_client.hpp"
#include "core/text.hpp"

namespace kivo::account {
namespace {

// Relays enterprise and team calls to the service and hands back its JSON. The enterprise calls
// use fixed paths and check for a held token first. The team calls go through team_request(),
// which vets the finished path, ids included, and leaves the sign-in check to request(). There, a
// call with neither a fresh access token nor a refresh token fails with 401 before its own request
// is sent.
const char* const INVALID_TEAM_PATH = "企业接口地址无效";
const char* const BAD_MODEL_ANSWER = "企业模型返回格式不正确";
constexpr std::string_view TEAM_PREFIX = "/api/team/";
// Any non-empty text makes request() authenticate the call.
const std::string AUTHENTICATED = "authenticated";

// Under /api/team/ and staying there: the address joining would resolve dot segments, and a query or a
// fragment would change what is asked for.
bool team_path(std::string_view path) {
  // The prefix ends in a slash, so a sibling such as /api/teams is refused as well.
  if (!core::text::starts_with(path, TEAM_PREFIX)) return false;
  if (path.find_first_of("?#") != std::string_view::npos) return false;
  // Starts after the leading slash, so the first segment is "api" and not an empty one.
  size_t start = 1;
  // The test is <= so that a trailing slash yields one last empty segment: in "/api/team/" of size
  // 10, start goes 1, 5, 10 and then 11, which ends the loop. substr() accepts a start equal to
  // the size.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    // Whole segments are compared, so "/api/team/members/.." is refused while a name such as
    // "v1..2" passes.
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

Json AccountClient::enterprise_context() {
  require_token();
  return request("/api/enterprise/context", "GET", std::nullopt, AUTHENTICATED);
}

Json AccountClient::enterprise_spaces() {
  require_token();
  return request("/api/enterprise/spaces", "GET", std::nullopt, AUTHENTICATED);
}

Json AccountClient::enterprise_uploads() {
  require_token();
  return request("/api/enterprise/uploads", "GET", std::nullopt, AUTHENTICATED);
}

Json AccountClient::upload_enterprise_content(const std::string& kind, const std::string& title, const Json& content,
                                              const std::string& space_id, bool consent, const std::string& source_id) {
  require_token();
  Json record = Json::object();
  // An empty space id is sent as JSON null, so the service can tell "no space" from a space with
  // an empty name.
  record["space_id"] = space_id.empty() ? Json(nullptr) : Json(space_id);
  record["kind"] = kind;
  record["title"] = title;
  record["source_id"] = source_id;
  record["content"] = content;
  record["consent_enterprise_admin_access"] = consent;
  return request("/api/enterprise/uploads", "POST", record, AUTHENTICATED);
}

Json AccountClient::team_request(const std::string& path, std::string_view method, const std::optional<Json>& body) {
  // Checked on the joined path, so an id of ".." or one holding "?" is caught here for all callers
  // that build a path from an id.
  if (!team_path(path)) throw AccountError(INVALID_TEAM_PATH, 0, false);
  return request(path, method, body, AUTHENTICATED);
}

Json AccountClient::team_bootstrap() { return team_request("/api/team/bootstrap"); }

Json AccountClient::team_members() { return team_request("/api/team/members"); }

Json AccountClient::create_team_member(const Json& body) { return team_request("/api/team/members", "POST", body); }

Json AccountClient::recycle_team_member(const std::string& user_id) {
  return team_request("/api/team/members/" + user_id, "DELETE");
}

Json AccountClient::restore_team_member(const std::string& user_id) {
  // Sends an empty object as the body; without a body, request() would set no Content-Type either.
  return team_request("/api/team/members/" + user_id + "/restore", "POST", Json::object());
}

Json AccountClient::purge_team_member(const std::string& user_id) {
  return team_request("/api/team/members/" + user_id + "/purge", "DELETE");
}

Json AccountClient::team_projects() { return team_request("/api/team/projects"); }

Json AccountClient::team_brain() { return team_request("/api/team/brain"); }

Json AccountClient::propose_team_brain(const Json& body) { return team_request("/api/team/brain", "POST", body); }

Json AccountClient::create_team_task(const Json& body) { return team_request("/api/team/tasks", "POST", body); }

Json AccountClient::update_team_task(const std::string& task_id, const Json& body) {
  return team_request("/api/team/tasks/" + task_id, "PATCH", body);
}

Json AccountClient::team_models() { return team_request("/api/team/models"); }

Json AccountClient::save_team_model(const Json& body) { return team_request("/api/team/models", "POST", body); }

Json AccountClient::enterprise_model_chat(const Json& messages, const Json& tools, const std::function<bool()>& abort) {
  Json body = Json::object();
  body["messages"] = messages;
  body["tools"] = tools;
  // The true allows one renewal and repeat after a 401. The abort check goes along to the repeat
  // too, so the caller can end either attempt.
  Json answer = request("/api/team/models/chat", "POST", body, AUTHENTICATED, true, abort);
  // request() turns a non-object answer into an empty object, so that case also ends here as a
  // missing message.
  const Json* message = core::json::find(answer, "message");
  if (!message || !message->is_object()) throw AccountError(BAD_MODEL_ANSWER, 0, false);
  return *message;
}

}  // namespace kivo::account
