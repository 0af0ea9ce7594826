// The team workspace: members and roles, projects and tasks, the team's knowledge, agents and plugins,
// and the administrators' view of one member's data. Every handler starts from the caller's membership.
#include <set>

#include "account_service/clock.hpp"
#include "account_service/org_access.hpp"
#include "account_service/validation.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

constexpr size_t NAME_MAX_CHARS = 200;
constexpr size_t DESCRIPTION_MAX_CHARS = 4000;
constexpr size_t BRAIN_MAX_CHARS = 20000;
constexpr size_t INSTRUCTIONS_MAX_CHARS = 20000;
// Measured in bytes of the serialised configuration, 65,536 at most, while the limits above go to
// read_text as character counts.
constexpr size_t SETTINGS_MAX_BYTES = 64 * 1024;
const std::set<std::string> TASK_STATUSES = {"todo", "doing", "done"};

// The count must be read before the move, which leaves items without its contents.
core::Json list_answer(core::Json items) {
  core::Json body = core::Json::object();
  body["count"] = items.size();
  body["items"] = std::move(items);
  return body;
}

// Wraps one changed record under the name the client expects. With member "task" the body is
// {"ok": true, "task": {...}}; for extensions the name is the kind itself.
ApiResponse ok_answer(int status, const std::string& member, core::Json value) {
  core::Json body = core::Json::object();
  body["ok"] = true;
  body[member] = std::move(value);
  return {status, body, {}};
}

ApiResponse bootstrap(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  Store& store = service.store();
  auto user = store.users.find_by_id(member.user_id);
  // The membership can name an account that the user table no longer returns; the caller is then
  // answered as if the token were invalid.
  if (!user) throw ApiError(401, MSG_TOKEN_INVALID);
  core::Json body = core::Json::object();
  body["user"] = {{"id", user->id}, {"username", user->username}, {"display_name", user->display_name}};
  body["organization"] = org_json(member.org);
  body["role"] = member.role;
  body["is_admin"] = member.is_admin();
  body["counts"] = store.team.counts(member.org.id);
  return {200, body, {}};
}

// --- members ---

ApiResponse list_members(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  core::Json items = core::Json::array();
  for (const auto& record : service.store().orgs.members(member.org.id, member.is_admin())) {
    items.push_back(member_json(record));
  }
  return {200, list_answer(std::move(items)), {}};
}

// Reads the role for create_member, where it may be left out, and for update_member, where it is
// required. ROLE_MEMBER is also returned after an error, so the result means nothing until
// finish() has passed. The owner role is not accepted, so neither caller can hand out ownership.
std::string read_role(BodyReader& reader, const core::Json& body, bool required) {
  const core::Json* value = core::json::find(body, "role");
  if (!value || value->is_null()) {
    if (required) reader.add_error("role", "请选择角色", "missing");
    return ROLE_MEMBER;
  }
  if (!value->is_string() || (*value != ROLE_ADMIN && *value != ROLE_MEMBER)) {
    reader.add_error("role", "角色只能是 admin 或 member");
    return ROLE_MEMBER;
  }
  return value->get<std::string>();
}

// Creates an account and its membership together. The body is fully checked first, then the
// username, then the password is hashed, and only then does the transaction start, which keeps the
// slow hash outside it.
ApiResponse create_member(AccountService& service, ApiRequest& request) {
  Membership admin = require_admin(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::string username = read_new_username(reader);
  auto password = reader.required_text("password");
  check_new_password(reader, password);
  std::string display_name = read_text(reader, body, "display_name", "昵称", DISPLAY_NAME_MAX_CHARS, false);
  std::string role = read_role(reader, body, false);
  // Past this point password holds a value; the dereference below depends on finish() stopping a
  // request without one.
  reader.finish();
  if (display_name.empty()) display_name = username;

  Store& store = service.store();
  // This early look spares the cost of hashing for a name that is plainly taken. It does not
  // settle the matter, because another request may take the name before the insert.
  if (store.users.find_by_username(username)) throw ApiError(409, "用户名已被注册");
  std::string password_hash = service.hasher().hash(*password);
  std::string at = iso_from_unix(request.now);
  // Both inserts commit as one. Without this, a failure in add_member would leave an account that
  // belongs to no organisation and still occupies the username.
  Transaction transaction(store.db);
  UserRecord user;
  try {
    user = store.users.create(username, display_name, password_hash, at);
  } catch (const UsernameTaken&) {
    // Reached when the name was taken after the lookup above. It gives the same answer as that
    // lookup and leaves without commit(), so nothing of this attempt is kept.
    throw ApiError(409, "用户名已被注册");
  }
  store.orgs.add_member(admin.org.id, user.id, role, at);
  transaction.commit();
  return ok_answer(201, "member", member_json(*store.orgs.member(admin.org.id, user.id)));
}

// The member an administrator acts on: of the caller's organisation, never the owner, never the caller,
// and an administrator only by the owner.
MemberRecord target_member(AccountService& service, const Membership& admin, const std::string& user_id) {
  // The lookup is limited to the caller's organisation, so a user of another organisation gets the
  // same 404 as an unknown id.
  auto target = service.store().orgs.member(admin.org.id, user_id);
  if (!target) throw ApiError(404, "找不到该成员");
  // Tested before the role rules, so an owner who names their own id gets this 409 and not the 403
  // for changing an owner.
  if (target->user_id == admin.user_id) throw ApiError(409, "不能对自己执行此操作");
  if (target->role == ROLE_OWNER) throw ApiError(403, "不能更改企业所有者");
  if (target->role == ROLE_ADMIN && admin.role != ROLE_OWNER) throw ApiError(403, "只有企业所有者可以更改管理员");
  return *target;
}

// Changes a member's role. The role is validated before the target is looked up, so a bad body is
// reported even when the user id is unknown.
ApiResponse update_member(AccountService& service, ApiRequest& request) {
  Membership admin = require_admin(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::string role = read_role(reader, body, true);
  reader.finish();
  MemberRecord target = target_member(service, admin, request.params["user_id"]);
  // target_member looks at the role the member has now; this looks at the role they would get.
  // Both are needed: an administrator may act on a plain member, yet may not promote one here.
  if (role == ROLE_ADMIN && admin.role != ROLE_OWNER) throw ApiError(403, "只有企业所有者可以任命管理员");
  // add_member writes the new role over the existing membership. Handing back the stored joined_at
  // keeps the original joining date; the request time would replace it.
  service.store().orgs.add_member(admin.org.id, target.user_id, role, target.joined_at);
  return ok_answer(200, "member", member_json(*service.store().orgs.member(admin.org.id, target.user_id)));
}

// Switches a member off while keeping their record, which restore_member can undo and which
// purge_member demands as a first step.
ApiResponse recycle_member(AccountService& service, ApiRequest& request) {
  Membership admin = require_admin(service, request);
  MemberRecord target = target_member(service, admin, request.params["user_id"]);
  Store& store = service.store();
  // The mark and the sign-out belong together: with only the first committed, the member's devices
  // would stay signed in.
  Transaction transaction(store.db);
  // A second call keeps the time of the first one, but still revokes sessions again, so repeating
  // the request does no harm to the record.
  if (!target.recycled_at) store.orgs.set_recycled(admin.org.id, target.user_id, iso_from_unix(request.now));
  // A recycled member cannot sign in: every device of theirs is signed out now.
  store.sessions.revoke_all(target.user_id, "recycled_by_organization", request.now);
  transaction.commit();
  return ok_answer(200, "member", member_json(*store.orgs.member(admin.org.id, target.user_id)));
}

// Clears the recycled mark and nothing else. Sessions revoked by recycle_member stay revoked, so
// the member has to sign in again.
ApiResponse restore_member(AccountService& service, ApiRequest& request) {
  Membership admin = require_admin(service, request);
  MemberRecord target = target_member(service, admin, request.params["user_id"]);
  service.store().orgs.set_recycled(admin.org.id, target.user_id, std::nullopt);
  return ok_answer(200, "member", member_json(*service.store().orgs.member(admin.org.id, target.user_id)));
}

// Removes a member for good, in two deliberate steps: one who is still active gets a 409 and must
// be recycled first. Purge, disabling and sign-out share one transaction, so a failure part way
// leaves the member recycled as before.
ApiResponse purge_member(AccountService& service, ApiRequest& request) {
  Membership admin = require_admin(service, request);
  MemberRecord target = target_member(service, admin, request.params["user_id"]);
  if (!target.recycled_at) throw ApiError(409, "请先停用该成员，再彻底删除");
  Store& store = service.store();
  Transaction transaction(store.db);
  store.orgs.purge(admin.org.id, target.user_id);
  // The account was the organisation's; it stays switched off until an operator enables it.
  store.users.set_disabled(target.user_id, true);
  store.sessions.revoke_all(target.user_id, "purged_by_organization", request.now);
  transaction.commit();
  core::Json body = core::Json::object();
  body["ok"] = true;
  // Only the id is answered; unlike the other member handlers, this one does not read the
  // membership back after the commit.
  body["purged_user_id"] = target.user_id;
  return {200, body, {}};
}

// --- projects and tasks ---

ApiResponse list_projects(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  return {200, list_answer(service.store().team.projects(member.org.id)), {}};
}

// Open to every member, not just administrators; the caller is stored as the project's creator.
ApiResponse create_project(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::string name = read_text(reader, body, "name", "项目名称", NAME_MAX_CHARS, true);
  std::string description = read_text(reader, body, "description", "项目说明", DESCRIPTION_MAX_CHARS, false);
  reader.finish();
  return ok_answer(201, "project",
                   service.store().team.create_project(member.org.id, name, description, member.user_id,
                                                       iso_from_unix(request.now)));
}

// An assignee must be an active member of the caller's organisation.
std::optional<std::string> read_assignee(AccountService& service, const Membership& member, BodyReader& reader,
                                         const core::Json& body) {
  const core::Json* value = core::json::find(body, "assignee_id");
  // Missing, null and an empty id all come back as nullopt, meaning nobody is assigned. A caller
  // that must tell "not sent" from "cleared" has to look for the field itself, as update_task
  // does.
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    reader.add_error("assignee_id", "负责人应为成员标识");
    return std::nullopt;
  }
  std::string id = value->get<std::string>();
  if (id.empty()) return std::nullopt;
  auto target = service.store().orgs.member(member.org.id, id);
  // A recycled member still has a record, so finding one is not enough. The id is returned even
  // after this error; the caller's finish() keeps it from being stored.
  if (!target || target->recycled_at) reader.add_error("assignee_id", "负责人必须是本企业的成员");
  return id;
}

std::string read_status(BodyReader& reader, const core::Json& body) {
  const core::Json* value = core::json::find(body, "status");
  if (!value || value->is_null()) return "";
  if (!value->is_string() || !TASK_STATUSES.count(value->get<std::string>())) {
    reader.add_error("status", "任务状态只能是 todo、doing 或 done");
    return "";
  }
  return value->get<std::string>();
}

ApiResponse create_task(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::string project_id = read_text(reader, body, "project_id", "所属项目", 64, true);
  std::string title = read_text(reader, body, "title", "任务标题", NAME_MAX_CHARS, true);
  std::string description = read_text(reader, body, "description", "任务说明", DESCRIPTION_MAX_CHARS, false);
  std::string status = read_status(reader, body);
  auto assignee = read_assignee(service, member, reader, body);
  reader.finish();
  // TeamStore::create_task stores the project id as given, so this check has to come first. It
  // also refuses a project that belongs to another organisation, with the same 404 as an unknown
  // one.
  if (!service.store().team.has_project(member.org.id, project_id)) throw ApiError(404, "找不到该项目");
  return ok_answer(
      201, "task",
      service.store().team.create_task(member.org.id, project_id, title, description, status.empty() ? "todo" : status,
                                       assignee, member.user_id, iso_from_unix(request.now)));
}

// A partial update: only fields present in the body are set in TaskChange, and the store leaves
// unset ones untouched. Sending {"status": "done"} keeps title, description and assignee.
ApiResponse update_task(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  TaskChange change;
  if (core::json::find(body, "title"))
    change.title = read_text(reader, body, "title", "任务标题", NAME_MAX_CHARS, true);
  if (core::json::find(body, "description")) {
    change.description = read_text(reader, body, "description", "任务说明", DESCRIPTION_MAX_CHARS, false);
  }
  if (std::string status = read_status(reader, body); !status.empty()) change.status = status;
  // The field has three states. Absent leaves the outer optional unset and the assignee unchanged;
  // null sets the outer one with nothing inside, which clears the assignee; an id sets both.
  // Calling read_assignee without this test would clear the assignee on each update that does not
  // mention it.
  if (core::json::find(body, "assignee_id")) change.assignee_id = read_assignee(service, member, reader, body);
  reader.finish();
  auto task =
      service.store().team.update_task(member.org.id, request.params["task_id"], change, iso_from_unix(request.now));
  if (!task) throw ApiError(404, "找不到该任务");
  return ok_answer(200, "task", std::move(*task));
}

// --- the team's knowledge ---

ApiResponse list_brain(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  // The store does the filtering: administrators get all entries, others the accepted ones and
  // those they proposed themselves.
  return {200, list_answer(service.store().team.brain(member.org.id, member.user_id, member.is_admin())), {}};
}

ApiResponse propose_brain(AccountService& service, ApiRequest& request) {
  Membership member = require_member(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::string title = read_text(reader, body, "title", "标题", NAME_MAX_CHARS, true);
  std::string content = read_text(reader, body, "content", "内容", BRAIN_MAX_CHARS, true);
  reader.finish();
  // A member proposes; what an administrator writes is accepted as written.
  std::string status = member.is_admin() ? "accepted" : "pending";
  return ok_answer(201, "entry",
                   service.store().team.propose_brain(member.org.id, title, content, status, member.user_id,
                                                      iso_from_unix(request.now)));
}

// An administrator's decision on an entry, its correction, or both at once. Each of the three
// fields is optional, and what is not sent stays unset and unchanged.
ApiResponse review_brain(AccountService& service, ApiRequest& request) {
  Membership admin = require_admin(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::optional<std::string> status;
  // A null status counts as not sent, so the entry keeps its status and its reviewer.
  if (const core::Json* value = core::json::find(body, "status"); value && !value->is_null()) {
    if (!value->is_string() || (*value != "accepted" && *value != "rejected" && *value != "pending")) {
      reader.add_error("status", "状态只能是 accepted、rejected 或 pending");
    } else {
      status = value->get<std::string>();
    }
  }
  std::optional<std::string> title;
  std::optional<std::string> content;
  if (core::json::find(body, "title")) title = read_text(reader, body, "title", "标题", NAME_MAX_CHARS, true);
  if (core::json::find(body, "content")) content = read_text(reader, body, "content", "内容", BRAIN_MAX_CHARS, true);
  reader.finish();
  auto entry = service.store().team.review_brain(admin.org.id, request.params["entry_id"], status, title, content,
                                                 admin.user_id, iso_from_unix(request.now));
  if (!entry) throw ApiError(404, "找不到该条目");
  return ok_answer(200, "entry", std::move(*entry));
}

// --- agents and plugins ---

struct ExtensionKind {
  const char* kind;   // "agent" or "plugin"
  const char* label;  // for messages
};
// The kind string serves three purposes: the value stored in the kind column, the member name in
// answers, and, with an "s" added, the path, as in /api/team/agents. Renaming one would therefore
// change the interface and lose sight of existing rows.
constexpr ExtensionKind AGENT{"agent", "智能体"};
constexpr ExtensionKind PLUGIN{"plugin", "插件"};

// Everyone gets the extensions in use. Administrators also get the deleted ones under a separate
// member, which count does not include: three in use and two deleted gives count 3.
ApiResponse list_extensions(AccountService& service, ApiRequest& request, const ExtensionKind& kind) {
  Membership member = require_member(service, request);
  core::Json body = list_answer(service.store().team.extensions(member.org.id, kind.kind, false));
  if (member.is_admin()) body["deleted"] = service.store().team.extensions(member.org.id, kind.kind, true);
  return {200, body, {}};
}

// The kind's own settings: an agent's instructions and model, a plugin's configuration object.
core::Json read_settings(BodyReader& reader, const core::Json& body, const ExtensionKind& kind,
                         const core::Json& current) {
  // Starting from the stored settings makes an update partial: changing an agent's model keeps its
  // instructions. create_extension passes an empty object, and stored settings that are not an
  // object are treated the same way.
  core::Json settings = current.is_object() ? current : core::Json::object();
  if (std::string_view(kind.kind) == "agent") {
    if (core::json::find(body, "instructions")) {
      settings["instructions"] = read_text(reader, body, "instructions", "指令", INSTRUCTIONS_MAX_CHARS, false);
    }
    if (core::json::find(body, "model")) settings["model"] = read_text(reader, body, "model", "模型", 200, false);
    // Both members are filled in even when not sent, so a reader of an agent's settings can count
    // on finding them.
    if (!settings.contains("instructions")) settings["instructions"] = "";
    if (!settings.contains("model")) settings["model"] = "";
  } else if (const core::Json* config = core::json::find(body, "config")) {
    if (!config->is_object()) {
      reader.add_error("config", "插件配置必须是一个对象");
    } else if (core::dumps(*config).size() > SETTINGS_MAX_BYTES) {
      reader.add_error("config", "插件配置过大");
    } else {
      // The configuration is replaced as a whole, not merged: {"a": 1} followed by an update with
      // {"b": 2} leaves only {"b": 2}.
      settings["config"] = *config;
    }
  }
  if (std::string_view(kind.kind) == "plugin" && !settings.contains("config"))
    settings["config"] = core::Json::object();
  return settings;
}

ApiResponse create_extension(AccountService& service, ApiRequest& request, const ExtensionKind& kind) {
  Membership admin = require_admin(service, request);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::string name = read_text(reader, body, "name", "名称", NAME_MAX_CHARS, true);
  std::string description = read_text(reader, body, "description", "说明", DESCRIPTION_MAX_CHARS, false);
  bool enabled = reader.boolean("enabled", true);
  core::Json settings = read_settings(reader, body, kind, core::Json::object());
  reader.finish();
  return ok_answer(201, kind.kind,
                   service.store().team.create_extension(admin.org.id, kind.kind, name, description, settings, enabled,
                                                         admin.user_id, iso_from_unix(request.now)));
}

// Loads the current record first, because the store rewrites name, description, settings and
// enabled together; whatever the body leaves out is filled from that record. An unknown id
// therefore gets its 404 before the body is validated.
ApiResponse update_extension(AccountService& service, ApiRequest& request, const ExtensionKind& kind) {
  Membership admin = require_admin(service, request);
  auto current = service.store().team.find_extension(admin.org.id, kind.kind, request.params["id"]);
  if (!current) throw ApiError(404, std::string("找不到该") + kind.label);
  const core::Json& body = request.body();
  BodyReader reader(body);
  std::string name = core::json::find(body, "name") ? read_text(reader, body, "name", "名称", NAME_MAX_CHARS, true)
                                                    : (*current)["name"].get<std::string>();
  std::string description = core::json::find(body, "description")
                                ? read_text(reader, body, "description", "说明", DESCRIPTION_MAX_CHARS, false)
                                : (*current)["description"].get<std::string>();
  bool enabled = reader.boolean("enabled", (*current)["enabled"].get<bool>());
  core::Json settings = read_settings(reader, body, kind, (*current)["settings"]);
  reader.finish();
  auto updated = service.store().team.update_extension(admin.org.id, kind.kind, request.params["id"], name, description,
                                                       settings, enabled, iso_from_unix(request.now));
  // The row can disappear between the lookup and the write, so the store's result is checked
  // again.
  if (!updated) throw ApiError(404, std::string("找不到该") + kind.label);
  return ok_answer(200, kind.kind, std::move(*updated));
}

// Serves both the delete and the restore routes. Deleting only sets a time on the row, which is
// why a restore can bring back the name and settings unchanged.
ApiResponse set_extension_deleted(AccountService& service, ApiRequest& request, const ExtensionKind& kind,
                                  bool deleted) {
  Membership admin = require_admin(service, request);
  std::string at = iso_from_unix(request.now);
  // The first time marks the deletion and is empty for a restore; the last one becomes updated_at
  // in both cases.
  auto changed = service.store().team.set_extension_deleted(
      admin.org.id, kind.kind, request.params["id"], deleted ? std::optional<std::string>(at) : std::nullopt, at);
  if (!changed) throw ApiError(404, std::string("找不到该") + kind.label);
  return ok_answer(200, kind.kind, std::move(*changed));
}

// --- one member's data, for administrators ---

ApiResponse member_data(AccountService& service, ApiRequest& request) {
  // Looks the member up directly instead of through target_member, because nothing is changed
  // here: an administrator may also view the owner, another administrator or themselves.
  Membership admin = require_admin(service, request);
  Store& store = service.store();
  auto target = store.orgs.member(admin.org.id, request.params["user_id"]);
  if (!target) throw ApiError(404, "找不到该成员");
  core::Json body = core::Json::object();
  body["member"] = member_json(*target);
  body["uploads"] = store.orgs.uploads_of(admin.org.id, target->user_id);
  // Covers tasks the member created as well as those assigned to them.
  body["tasks"] = store.team.tasks_of(admin.org.id, target->user_id);
  body["brain"] = store.team.brain_of(admin.org.id, target->user_id);
  body["usage"] = store.team.usage(admin.org.id, target->user_id);
  return {200, body, {}};
}

}  // namespace

void add_team_routes(RouteTable& routes, AccountService& service) {
  // Handlers hold this pointer by value for as long as the routes exist, so the service must
  // outlive them.
  AccountService* s = &service;
  // Captures by reference, which is fine because add is used only while this function runs. The
  // handlers passed to it outlive the call, so they must capture s by value.
  auto add = [&](const char* method, const char* pattern, std::function<ApiResponse(ApiRequest&)> handler) {
    routes.add({method, pattern, true, std::move(handler)});
  };
  add("GET", "/api/team/bootstrap", [s](ApiRequest& r) { return bootstrap(*s, r); });
  add("GET", "/api/team/members", [s](ApiRequest& r) { return list_members(*s, r); });
  add("POST", "/api/team/members", [s](ApiRequest& r) { return create_member(*s, r); });
  add("PATCH", "/api/team/members/{user_id}", [s](ApiRequest& r) { return update_member(*s, r); });
  add("DELETE", "/api/team/members/{user_id}", [s](ApiRequest& r) { return recycle_member(*s, r); });
  add("POST", "/api/team/members/{user_id}/restore", [s](ApiRequest& r) { return restore_member(*s, r); });
  add("DELETE", "/api/team/members/{user_id}/purge", [s](ApiRequest& r) { return purge_member(*s, r); });
  add("GET", "/api/team/projects", [s](ApiRequest& r) { return list_projects(*s, r); });
  add("POST", "/api/team/projects", [s](ApiRequest& r) { return create_project(*s, r); });
  add("POST", "/api/team/tasks", [s](ApiRequest& r) { return create_task(*s, r); });
  add("PATCH", "/api/team/tasks/{task_id}", [s](ApiRequest& r) { return update_task(*s, r); });
  add("GET", "/api/team/brain", [s](ApiRequest& r) { return list_brain(*s, r); });
  add("POST", "/api/team/brain", [s](ApiRequest& r) { return propose_brain(*s, r); });
  add("PATCH", "/api/team/brain/{entry_id}", [s](ApiRequest& r) { return review_brain(*s, r); });
  // Registers the same five routes for both kinds. Capturing the pointer is sound after the loop
  // ends, since AGENT and PLUGIN live for the whole program; a reference to the loop variable
  // would not be.
  for (const ExtensionKind* kind : {&AGENT, &PLUGIN}) {
    const std::string base = std::string("/api/team/") + kind->kind + "s";
    routes.add({"GET", base, true, [s, kind](ApiRequest& r) { return list_extensions(*s, r, *kind); }});
    routes.add({"POST", base, true, [s, kind](ApiRequest& r) { return create_extension(*s, r, *kind); }});
    routes.add({"PATCH", base + "/{id}", true, [s, kind](ApiRequest& r) { return update_extension(*s, r, *kind); }});
    routes.add({"DELETE", base + "/{id}", true,
                [s, kind](ApiRequest& r) { return set_extension_deleted(*s, r, *kind, true); }});
    routes.add({"POST", base + "/{id}/restore", true,
                [s, kind](ApiRequest& r) { return set_extension_deleted(*s, r, *kind, false); }});
  }
  add("GET", "/api/team/admin/member-data/{user_id}", [s](ApiRequest& r) { return member_data(*s, r); });
}

}  // namespace kivo::account_service
