/*
 * Builds one list of rows, each pairing a method and a path pattern with a gate, a default status
 * and the function that answers. build_table and the add_* functions append rows in the order they
 * are tried, so where two patterns fit the same path the narrower one must come first. Operations
 * take their arguments from the body, the query or a path segment, call the application and return
 * an Answer, while stream rows write to the connection themselves. The list is built on the first
 * route_table() call and shared from then on, so its functions keep no request state: all of that
 * arrives through RouteCall.
 */
#include "server/routes.hpp"

#include <optional>
#include <stdexcept>

#include "app/application.hpp"
#include "app/file_panel.hpp"
#include "app/update_ops.hpp"
#include "core/text.hpp"
#include "model/providers.hpp"
#include "server/chat_stream.hpp"

namespace kivo::server {

namespace {

using core::Json;

// Method and path are stored as views, not copies. Pass string literals, or text that lives as
// long as the table; a temporary string would leave the row dangling.
Route row(std::string_view method, std::string_view path, int status, Gate gate, Operation operation) {
  Route route;
  route.method = method;
  route.path = path;
  // An Answer built from a body alone carries status 0, which stands for this value. An operation
  // needs its own status only to depart from the row's.
  route.status = status;
  route.gate = gate;
  route.operation = std::move(operation);
  return route;
}

// A member of a collection, named by the last segment: "/api/sessions/{*}/{id}" also takes
// "/api/sessions/a/b" (as "b") and "/api/sessions/" (as ""), which these paths have always answered.
Route member(std::string_view method, std::string_view path, Operation operation) {
  return row(method, path, 200, Gate::SignedIn, std::move(operation));
}

using core::json::flag;
using core::json::text;

Route stream(std::string_view method, std::string_view path, StreamOperation operation) {
  // The plain operation stays empty, and calling an empty std::function throws
  // std::bad_function_call. Whoever runs a row therefore has to look at which of the two functions
  // is set.
  Route route = row(method, path, 200, Gate::SignedIn, {});
  route.stream_operation = std::move(operation);
  return route;
}

// An unknown id is answered with an explicit 404, which overrides the row's 200; a session that is
// found goes out with the row's status. The row using this function must name a segment {id}, or
// capture throws.
Answer session_detail(RouteCall& call) {
  auto detail = call.app.session_detail(call.capture("id"));
  if (!detail) return Answer(404, Json{{"error", "找不到这段对话"}});
  return *detail;
}

// Each member of a granted list is taken as text; anything but a list grants nothing.
std::vector<std::string> granted_permissions(const Json& body) {
  std::vector<std::string> ids;
  const Json* granted = core::json::find(body, "granted_permissions");
  // A missing member and a value that is not a list both end as an empty vector, so callers cannot
  // tell them from a list that was sent empty.
  if (granted == nullptr || !granted->is_array()) return ids;
  for (const Json& id : *granted) ids.push_back(id.is_string() ? id.get<std::string>() : core::json::to_text(id));
  return ids;
}

// `enabled` defaults to true when absent; otherwise the usual truth rule.
bool enabled_or_true(const Json& body) {
  const Json* enabled = core::json::find(body, "enabled");
  // {} gives true and {"enabled": false} gives false: only absence brings in the default.
  return enabled == nullptr || core::json::truthy(*enabled);
}

// Accepts two forms of reply: a named decision, or the plain `allowed` flag when the decision is
// empty after trimming. {"decision": " once "} resolves as "once", {"allowed": true} also as
// "once", and a body whose flag is not set as "deny". A named decision wins over the flag and is
// passed on without being compared with a list of known words.
Answer approval(RouteCall& call) {
  std::string decision = core::text::trim(text(call.body, "decision"));
  if (decision.empty()) decision = flag(call.body, "allowed") ? "once" : "deny";
  // The outcome of resolve travels in `ok`; the HTTP status stays the row's 200 either way.
  return Json{{"ok", call.app.approvals().resolve(text(call.body, "id"), decision)}};
}

// Returns no Answer, because chat_stream is given the connection and writes the reply there. The
// message is trimmed but the session id is passed as sent. Attachments that are absent or not a
// list become an empty array, so chat_stream can rely on getting one.
void chat(RouteCall& call) {
  const Json* attachments = core::json::find(call.body, "attachments");
  chat_stream(call.app, call.connection, text(call.body, "session_id"), core::text::trim(text(call.body, "message")),
              attachments && attachments->is_array() ? *attachments : Json::array());
}

// Reads the body exactly as chat does and differs only in the final `true` given to chat_stream. A
// change to how the fields are read belongs in both functions.
void team_chat(RouteCall& call) {
  const Json* attachments = core::json::find(call.body, "attachments");
  chat_stream(call.app, call.connection, text(call.body, "session_id"), core::text::trim(text(call.body, "message")),
              attachments && attachments->is_array() ? *attachments : Json::array(), true);
}

// The segment before the last: the member of ".../<id>/restore" and ".../<id>/purge".
std::string second_to_last_segment(std::string_view path) {
  const auto segments = path_segments(path);
  // "/api/team/members/42/restore" splits into five segments and gives "42". The size test comes
  // first because size() - 2 is unsigned and would wrap round to a huge index on a shorter path.
  return segments.size() < 2 ? std::string() : std::string(segments[segments.size() - 2]);
}

// A team route the program does not read: the same method and path (never the query) go to the account
// service, with the body for POST and PATCH, and its answer comes back unchanged. A pattern ending in
// "{*}/{rest}" stands for "begins with" the text before it.
Route team_relay(std::string_view method, std::string_view path, int status) {
  const bool with_body = method == "POST" || method == "PATCH";
  // The function outlives this call inside the table, so it keeps its own std::string of the
  // method instead of the view. GET and DELETE send std::nullopt, meaning no body at all, which
  // differs from sending an empty object.
  return row(method, path, status, Gate::SignedIn, [method = std::string(method), with_body](RouteCall& c) {
    return c.app.team_request(c.request.path, method, with_body ? std::optional<Json>(c.body) : std::nullopt);
  });
}

// The first rows go through a named application method each, and the last four are relays. A path
// moves from one kind to the other by replacing its row, since a second row for the same path
// would never be reached.
void add_enterprise_get_rows(std::vector<Route>& t) {
  t.push_back(row("GET", "/api/enterprise/context", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.enterprise_context(); }));
  t.push_back(row("GET", "/api/enterprise/spaces", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.enterprise_spaces(); }));
  t.push_back(row("GET", "/api/enterprise/uploads", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.enterprise_uploads(); }));
  t.push_back(
      row("GET", "/api/team/bootstrap", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.team_bootstrap(); }));
  t.push_back(row("GET", "/api/team/members", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.team_members(); }));
  t.push_back(
      row("GET", "/api/team/projects", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.team_projects(); }));
  t.push_back(row("GET", "/api/team/brain", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.team_brain(); }));
  t.push_back(row("GET", "/api/team/models", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.team_models(); }));
  // "/api/team/models" does not take this path, because a pattern without "{*}" needs the same
  // number of segments. The order of these two rows is therefore free.
  t.push_back(team_relay("GET", "/api/team/models/usage", 200));
  t.push_back(team_relay("GET", "/api/team/agents", 200));
  t.push_back(team_relay("GET", "/api/team/plugins", 200));
  // "{*}" may be empty but {rest} needs one segment, so ".../member-data/7" and
  // ".../member-data/7/x" fit while ".../member-data" does not. The relay never reads {rest}; it
  // forwards the whole path.
  t.push_back(team_relay("GET", "/api/team/admin/member-data/{*}/{rest}", 200));
}

void add_enterprise_upload_rows(std::vector<Route>& t) {
  // `consent` is handed on as read; the row does not branch on it. The same holds for the file
  // upload below.
  t.push_back(row("POST", "/api/enterprise/upload-chat", 201, Gate::SignedIn, [](RouteCall& c) {
    return c.app.upload_enterprise_session(text(c.body, "session_id"), text(c.body, "space_id"),
                                           flag(c.body, "consent"));
  }));
  t.push_back(row("POST", "/api/enterprise/upload-file", 201, Gate::SignedIn, [](RouteCall& c) {
    return c.app.upload_enterprise_file(text(c.body, "path"), text(c.body, "space_id"), flag(c.body, "consent"));
  }));
}

// The creating rows answer 201 and the two restores 200, as a restore makes nothing new. Where the
// whole body is passed on, reading its fields is left to the application method, so a new field
// needs no change here.
void add_team_post_rows(std::vector<Route>& t) {
  t.push_back(
      row("POST", "/api/team/tasks", 201, Gate::SignedIn, [](RouteCall& c) { return c.app.create_team_task(c.body); }));
  t.push_back(row("POST", "/api/team/brain", 201, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.propose_team_brain(c.body); }));
  t.push_back(
      row("POST", "/api/team/models", 201, Gate::SignedIn, [](RouteCall& c) { return c.app.save_team_model(c.body); }));
  t.push_back(row("POST", "/api/team/members", 201, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.create_team_member(c.body); }));
  t.push_back(team_relay("POST", "/api/team/agents", 201));
  t.push_back(team_relay("POST", "/api/team/plugins", 201));
  t.push_back(team_relay("POST", "/api/team/projects", 201));
  // This restore is relayed with the page's body, unlike the members' restore below, which takes
  // just the id from the path.
  t.push_back(team_relay("POST", "/api/team/agents/{*}/restore", 200));
  // The page's body is not the service's business here: the restore is sent with {}.
  t.push_back(row("POST", "/api/team/members/{*}/restore", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.restore_team_member(second_to_last_segment(c.request.path)); }));
  t.push_back(stream("POST", "/api/team/chat", team_chat));
}

void add_team_patch_rows(std::vector<Route>& t) {
  // The id is the last segment, whatever "{*}" took before it: "/api/team/tasks/a/b" updates "b".
  // The name given to capture must match the one in the pattern.
  t.push_back(row("PATCH", "/api/team/tasks/{*}/{id}", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.update_team_task(c.capture("id"), c.body); }));
  t.push_back(team_relay("PATCH", "/api/team/agents/{*}/{rest}", 200));
  t.push_back(team_relay("PATCH", "/api/team/brain/{*}/{rest}", 200));
  t.push_back(team_relay("PATCH", "/api/team/plugins/{*}/{rest}", 200));
  t.push_back(team_relay("PATCH", "/api/team/members/{*}/{rest}", 200));
}

void add_team_delete_rows(std::vector<Route>& t) {
  // Purge before recycle: ".../42/purge" also begins with the members' prefix.
  t.push_back(row("DELETE", "/api/team/members/{*}/purge", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.purge_team_member(second_to_last_segment(c.request.path)); }));
  // "/api/team/members/42" fails the row above at its last literal and arrives here with id "42".
  // In the opposite order ".../42/purge" would be recycled under the id "purge".
  t.push_back(member("DELETE", "/api/team/members/{*}/{id}",
                     [](RouteCall& c) { return c.app.recycle_team_member(c.capture("id")); }));
  // As a DELETE this is relayed without a body.
  t.push_back(team_relay("DELETE", "/api/team/agents/{*}/{rest}", 200));
}

// Puts the rows of all methods into one vector. Where an add_* call stands fixes the place of its
// rows in the order of trial, so check for overlapping patterns of the same method before moving
// one.
std::vector<Route> build_table() {
  std::vector<Route> t;
  // GET
  t.push_back(row("GET", "/api/account", 200, Gate::Public, [](RouteCall& c) { return c.app.account_status(); }));
  t.push_back(row("GET", "/api/status", 200, Gate::SignedIn, [](RouteCall& call) { return call.app.status(); }));
  t.push_back(row("GET", "/api/settings", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.public_settings(); }));
  t.push_back(row("GET", "/api/account/devices", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.list_account_devices(); }));
  t.push_back(
      row("GET", "/api/account/export", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.export_account_data(); }));
  t.push_back(
      row("GET", "/api/update/check", 200, Gate::SignedIn, [](RouteCall& c) { return app::check_for_update(c.app); }));
  // The call parameter is unnamed because this answer needs neither the application nor the
  // request.
  t.push_back(row("GET", "/api/models/catalog", 200, Gate::SignedIn, [](RouteCall&) {
    return Json{{"providers", model::provider_catalog()}};
  }));
  t.push_back(row("GET", "/api/skills", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.list_skills(); }));
  t.push_back(row("GET", "/api/memories", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.list_memories(); }));
  add_enterprise_get_rows(t);
  t.push_back(row("GET", "/api/schedules", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.list_schedules(); }));
  t.push_back(row("GET", "/api/sessions", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.list_sessions(); }));
  // Needs at least three segments, so "/api/sessions" stays with the list row above, while
  // "/api/sessions/" comes here with an empty id.
  t.push_back(member("GET", "/api/sessions/{*}/{id}", session_detail));
  // GET carries no JSON body, so the file rows of this method take their path from the query;
  // their POST counterparts read `path` from the body.
  t.push_back(row("GET", "/api/files", 200, Gate::SignedIn, [](RouteCall& c) {
    return app::file_panel::list_files(c.app, app::file_panel::query_path(c.request.query));
  }));
  t.push_back(row("GET", "/api/file", 200, Gate::SignedIn, [](RouteCall& c) {
    return app::file_panel::read_file(c.app, app::file_panel::query_path(c.request.query));
  }));
  t.push_back(row("GET", "/api/preview", 200, Gate::SignedIn, [](RouteCall& c) {
    return app::file_panel::preview_project_file(c.app, app::file_panel::query_path(c.request.query));
  }));
  t.push_back(row("GET", "/api/file/versions", 200, Gate::SignedIn, [](RouteCall& c) {
    return app::file_panel::file_versions(c.app, app::file_panel::query_path(c.request.query));
  }));

  // POST: the account rows come first and need no sign-in.
  t.push_back(row("POST", "/api/account/server", 200, Gate::Public,
                  [](RouteCall& c) { return c.app.set_account_server(text(c.body, "server_url")); }));
  // The three acceptances are neighbouring bool arguments. Swapping two of them would still
  // compile and record the wrong consent, so keep their order in step with register_account.
  t.push_back(row("POST", "/api/account/register", 201, Gate::Public, [](RouteCall& c) {
    return c.app.register_account(text(c.body, "username"), text(c.body, "password"), text(c.body, "display_name"),
                                  flag(c.body, "accepted_user_agreement"), flag(c.body, "accepted_privacy_policy"),
                                  flag(c.body, "accepted_enterprise_data_notice"));
  }));
  t.push_back(row("POST", "/api/account/login", 200, Gate::Public, [](RouteCall& c) {
    return c.app.login_account(text(c.body, "username"), text(c.body, "password"));
  }));
  t.push_back(
      row("POST", "/api/account/logout", 200, Gate::Public, [](RouteCall& c) { return c.app.logout_account(); }));
  t.push_back(row("POST", "/api/account/diagnostics", 201, Gate::Public,
                  [](RouteCall& c) { return c.app.upload_diagnostic(); }));
  t.push_back(row("POST", "/api/account/legal/accept", 200, Gate::Public,
                  [](RouteCall& c) { return c.app.accept_legal_documents(); }));
  t.push_back(row("POST", "/api/account/devices/revoke-others", 200, Gate::Public,
                  [](RouteCall& c) { return c.app.revoke_other_account_devices(); }));
  t.push_back(row("POST", "/api/account/devices/revoke", 200, Gate::Public,
                  [](RouteCall& c) { return c.app.revoke_account_device(text(c.body, "session_id")); }));
  t.push_back(
      row("POST", "/api/settings", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.update_settings(c.body); }));
  t.push_back(
      row("POST", "/api/update/install", 200, Gate::SignedIn, [](RouteCall& c) { return app::install_update(c.app); }));
  t.push_back(row("POST", "/api/workspace/select", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.select_workspace(text(c.body, "current")); }));
  t.push_back(row("POST", "/api/test-model", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.test_model(); }));
  t.push_back(
      row("POST", "/api/models/discover", 200, Gate::SignedIn, [](RouteCall& c) { return c.app.discover_models(); }));
  t.push_back(row("POST", "/api/skills/install", 201, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.install_skill(text(c.body, "id"), granted_permissions(c.body)); }));
  // Title, content and id are all strings and matched by position alone. `enabled` goes through
  // enabled_or_true, so a page that leaves it out saves an enabled memory.
  t.push_back(row("POST", "/api/memories", 201, Gate::SignedIn, [](RouteCall& c) {
    return c.app.save_memory(text(c.body, "title"), text(c.body, "content"), text(c.body, "id"),
                             enabled_or_true(c.body));
  }));
  add_enterprise_upload_rows(t);
  t.push_back(
      row("POST", "/api/schedules", 201, Gate::SignedIn, [](RouteCall& c) { return c.app.save_schedule(c.body); }));
  t.push_back(row("POST", "/api/skills/custom", 201, Gate::SignedIn, [](RouteCall& c) {
    return c.app.create_custom_skill(text(c.body, "name"), text(c.body, "description"), text(c.body, "instructions"));
  }));
  // `enabled` is read with plain flag here, without the default of true that saving a memory
  // applies.
  t.push_back(row("POST", "/api/skills/toggle", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.toggle_skill(text(c.body, "id"), flag(c.body, "enabled")); }));
  // A body without a list reaches the application as an empty list of grants, not as "leave
  // unchanged".
  t.push_back(row("POST", "/api/skills/permissions", 200, Gate::SignedIn, [](RouteCall& c) {
    return c.app.update_skill_permissions(text(c.body, "id"), granted_permissions(c.body));
  }));
  t.push_back(row("POST", "/api/skills/learn", 200, Gate::SignedIn,
                  [](RouteCall& c) { return c.app.learn_skill(text(c.body, "id"), text(c.body, "note")); }));
  // The result is reported in `ok` under status 200, so the page has to read the body to learn
  // whether the skill was removed.
  t.push_back(row("POST", "/api/skills/uninstall", 200, Gate::SignedIn, [](RouteCall& c) {
    return Json{{"ok", c.app.uninstall_skill(text(c.body, "id"))}};
  }));
  t.push_back(row("POST", "/api/sessions", 201, Gate::SignedIn, [](RouteCall& c) { return c.app.create_session(); }));
  t.push_back(row("POST", "/api/file", 200, Gate::SignedIn, [](RouteCall& c) {
    return app::file_panel::write_file(c.app, text(c.body, "path"), text(c.body, "content"), flag(c.body, "approved"));
  }));
  t.push_back(row("POST", "/api/file/open", 200, Gate::SignedIn,
                  [](RouteCall& c) { return app::file_panel::open_project_file(c.app, text(c.body, "path")); }));
  t.push_back(row("POST", "/api/file/copy", 201, Gate::SignedIn,
                  [](RouteCall& c) { return app::file_panel::save_project_copy(c.app, text(c.body, "path")); }));
  // `approved` is passed on as the page sent it, as in the write row above; neither row decides
  // anything from it.
  t.push_back(row("POST", "/api/file/restore", 200, Gate::SignedIn, [](RouteCall& c) {
    return app::file_panel::restore_file_version(c.app, text(c.body, "path"), text(c.body, "version_id"),
                                                 flag(c.body, "approved"));
  }));
  t.push_back(row("POST", "/api/approval", 200, Gate::SignedIn, approval));
  t.push_back(row("POST", "/api/chat/cancel", 200, Gate::SignedIn, [](RouteCall& c) {
    return Json{{"ok", c.app.cancel_run(text(c.body, "session_id"))}};
  }));
  add_team_post_rows(t);
  // A stream row: the 200 stored in it is not applied by chat, which returns nothing.
  t.push_back(stream("POST", "/api/chat", chat));

  // PATCH
  add_team_patch_rows(t);

  // DELETE
  add_team_delete_rows(t);
  t.push_back(
      member("DELETE", "/api/sessions/{*}/{id}", [](RouteCall& c) { return c.app.delete_session(c.capture("id")); }));
  // This row and the next wrap the application's result in `ok`, whereas deleting a session
  // returns the application's own answer unchanged.
  t.push_back(member("DELETE", "/api/memories/{*}/{id}", [](RouteCall& c) {
    return Json{{"ok", c.app.delete_memory(c.capture("id"))}};
  }));
  t.push_back(member("DELETE", "/api/schedules/{*}/{id}", [](RouteCall& c) {
    return Json{{"ok", c.app.delete_schedule(c.capture("id"))}};
  }));
  return t;
}

}  // namespace

// The local static is built once, on the first call, and C++ makes threads arriving meanwhile wait
// for it. The reference stays valid until the program's static objects are destroyed.
const std::vector<Route>& route_table() {
  static const std::vector<Route> table = build_table();
  return table;
}

const std::string& RouteCall::capture(std::string_view name) const {
  // The map's std::less<> comparator allows a lookup by view without building a string. An empty
  // segment is found and returned as ""; the throw below is for a name that is absent. The
  // returned reference points into the captures and lives no longer than they do.
  auto found = captures.find(name);
  if (found == captures.end()) throw std::logic_error("路由没有这一段：" + std::string(name));
  return found->second;
}

}  // namespace kivo::server
