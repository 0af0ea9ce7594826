// Organisations over real loopback HTTP: the enterprise context, spaces and uploads, the team
// workspace's records and roles, members' lifecycle, and the wall between two organisations.
#include <set>

#include "../model/fake_provider.hpp"
#include "org_fixture.hpp"

namespace kivo::account_service::testing {
namespace {

using core::Json;

// Builds organisations through the store, then calls the service's routes as owners,
// administrators, members and outsiders, checking each status and reading the state back, often as
// somebody else. Person values carry the token a call is made with, so switching the caller is how
// roles and visibility are compared. This helper gives a valid chat upload that cases send as it
// is or spoil in one field; its null space_id means the default space. Cases that need time to
// pass move the service's clock with advance instead of sleeping.
Json chat_upload(const std::string& source_id, const std::string& text, const Json& space_id = nullptr,
                 bool consent = true) {
  return {{"space_id", space_id},
          {"kind", "chat"},
          {"title", "周报讨论"},
          {"source_id", source_id},
          {"content", {{"messages", Json::array({{{"role", "user"}, {"content", text}}})}}},
          {"consent_enterprise_admin_access", consent}};
}

TEST_F(OrgTest, ContextSaysWhetherAndWhereTheCallerBelongs) {
  OrgRecord org = make_org("星河科技");
  Person owner = person("owner1", &org, ROLE_OWNER);
  Person loner = person("loner1");

  Answer none = get("/api/enterprise/context", loner);
  // Belonging nowhere is an ordinary answer on this route, with nulls for organisation and role.
  // The uploads route refuses the same kind of caller with 403.
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.body["joined"], false);
  EXPECT_TRUE(none.body["organization"].is_null());
  EXPECT_TRUE(none.body["role"].is_null());

  Answer mine = get("/api/enterprise/context", owner);
  ASSERT_EQ(mine.status, 200);
  EXPECT_EQ(mine.body["joined"], true);
  EXPECT_EQ(mine.body["organization"]["id"], org.id);
  EXPECT_EQ(mine.body["organization"]["name"], "星河科技");
  EXPECT_EQ(mine.body["role"], "owner");
  EXPECT_EQ(mine.body["is_admin"], true);

  Answer spaces = get("/api/enterprise/spaces", owner);
  ASSERT_EQ(spaces.status, 200);
  // The test added no space, so the one listed came with make_org.
  ASSERT_EQ(spaces.body["items"].size(), 1u);
  EXPECT_EQ(spaces.body["items"][0]["name"], DEFAULT_SPACE_NAME);
  EXPECT_EQ(spaces.body["items"][0]["is_default"], true);
  EXPECT_EQ(mine.body["default_space_id"], spaces.body["items"][0]["id"]);

  // Without a token nothing is answered.
  EXPECT_EQ(call("GET", "/api/enterprise/context").status, 401);
}

TEST_F(OrgTest, AnUploadWithTheSameSourceFromTheSameUploaderReplacesTheEarlierOne) {
  OrgRecord org = make_org("星河科技");
  Person admin = person("admin1", &org, ROLE_ADMIN);
  Person ann = person("ann01", &org);
  Person ben = person("ben01", &org);
  // A second space that is not the default, used to see whether a repeated upload can move.
  std::string extra = store().orgs.add_space(org.id, "研发", "", false, AT);

  // Sent with a null space_id, so it has to land in the default space.
  Answer first = send("POST", "/api/enterprise/uploads", chat_upload("conv-1", "第一次"), ann);
  ASSERT_EQ(first.status, 201) << first.body.dump();
  EXPECT_EQ(first.body["replaced"], false);
  const Json upload = first.body["upload"];
  EXPECT_EQ(upload["space_name"], DEFAULT_SPACE_NAME);
  EXPECT_EQ(upload["kind"], "chat");
  EXPECT_EQ(upload["source_id"], "conv-1");
  EXPECT_EQ(upload["uploader"]["username"], "ann01");

  // Moves the clock so that the second upload gets a later updated_at; without it the two times
  // could be equal and the comparison below would fail.
  advance(30);
  Answer again = send("POST", "/api/enterprise/uploads", chat_upload("conv-1", "第二次", extra), ann);
  ASSERT_EQ(again.status, 201) << again.body.dump();
  EXPECT_EQ(again.body["replaced"], true);
  // A replacement keeps the record: same id and created_at, with the space and updated_at new.
  // Anything holding the upload's id still finds it.
  EXPECT_EQ(again.body["upload"]["id"], upload["id"]);
  EXPECT_EQ(again.body["upload"]["space_id"], extra);
  EXPECT_EQ(again.body["upload"]["created_at"], upload["created_at"]);
  // The times are compared as texts, which follows time order as long as they share one format and
  // offset.
  EXPECT_GT(again.body["upload"]["updated_at"].get<std::string>(), upload["updated_at"].get<std::string>());

  // Another uploader's same source id is their own upload; another source id is a new one.
  EXPECT_EQ(send("POST", "/api/enterprise/uploads", chat_upload("conv-1", "别人的"), ben).body["replaced"], false);
  EXPECT_EQ(
      send("POST", "/api/enterprise/uploads", chat_upload("conv-2", "另一段", nullptr, false), ann).body["replaced"],
      false);

  Answer own = get("/api/enterprise/uploads", ann);
  ASSERT_EQ(own.status, 200);
  // conv-1 counts once although it was sent twice; conv-2 is the other.
  EXPECT_EQ(own.body["count"], 2);
  Answer admins = get("/api/enterprise/uploads", admin);
  // Three uploads exist by now, and a set makes the check independent of their order. The missing
  // one is ann01/conv-2, sent without consent.
  std::set<std::string> seen;
  for (const auto& item : admins.body["items"])
    seen.insert(item["uploader"]["username"].get<std::string>() + "/" + item["source_id"].get<std::string>());
  // The administrator sees what members shared with administrators, not what they kept to themselves.
  EXPECT_EQ(seen, (std::set<std::string>{"ann01/conv-1", "ben01/conv-1"}));

  // The content kept is the latest one, and reaches administrators only where consented.
  Answer data = get("/api/team/admin/member-data/" + ann.id, admin);
  ASSERT_EQ(data.status, 200) << data.body.dump();
  // Unlike the list above, the member-data route names the unshared upload too, but with null
  // content.
  ASSERT_EQ(data.body["uploads"].size(), 2u);
  for (const auto& item : data.body["uploads"]) {
    if (item["source_id"] == "conv-1") {
      EXPECT_EQ(item["content"]["messages"][0]["content"], "第二次");
    } else {
      EXPECT_TRUE(item["content"].is_null());
    }
  }
}

TEST_F(OrgTest, UploadRecordsAreValidated) {
  OrgRecord org = make_org("星河科技");
  OrgRecord other = make_org("别家公司");
  // An empty space id resolves to the organisation's default space, here used as an id that exists
  // but belongs to somebody else.
  std::string foreign_space = *store().orgs.resolve_space(other.id, "");
  Person ann = person("ann01", &org);
  Person loner = person("loner1");

  // Each body starts out valid and is spoiled in one place, so the status can be put down to that
  // one field.
  Json wrong_kind = chat_upload("x", "t");
  wrong_kind["kind"] = "video";
  Json no_messages = chat_upload("x", "t");
  no_messages["content"] = Json::object();
  Json not_object = chat_upload("x", "t");
  not_object["content"] = "text";
  Json bad_consent = chat_upload("x", "t");
  bad_consent["consent_enterprise_admin_access"] = "yes";
  Json file_without_path = chat_upload("x", "t");
  file_without_path["kind"] = "file";
  Json long_source = chat_upload(std::string(1001, 'a'), "t");
  Json space_number = chat_upload("x", "t");
  space_number["space_id"] = 7;
  struct Case {
    const char* name;
    Json body;
    int status;
  };
  // Another organisation's space and one that does not exist get the same 404, so the answer does
  // not tell a caller which ids are in use elsewhere.
  const Case cases[] = {
      {"unknown kind", wrong_kind, 422},
      {"chat without messages", no_messages, 422},
      {"content not an object", not_object, 422},
      {"consent not a boolean", bad_consent, 422},
      {"file without path", file_without_path, 422},
      {"source id too long", long_source, 422},
      {"space id a number", space_number, 422},
      {"another organisation's space", chat_upload("x", "t", foreign_space), 404},
      {"an unknown space", chat_upload("x", "t", "nope"), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = send("POST", "/api/enterprise/uploads", c.body, ann);
    EXPECT_EQ(answer.status, c.status) << answer.body.dump();
  }
  // Nothing from the refused bodies was stored, not even in part.
  EXPECT_EQ(get("/api/enterprise/uploads", ann).body["count"], 0);

  // The body is one that a member could send, so the refusal is about the caller alone.
  Answer refused = send("POST", "/api/enterprise/uploads", chat_upload("x", "t"), loner);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["detail"], "你还没有加入企业");

  // Past the upload limit the body is refused before it is read.
  Json big = chat_upload("big", std::string((8 << 20) + 10, 'x'));
  // The text alone is 8 MiB plus 10 bytes, so the body is over 8 MiB whatever the JSON around it
  // adds.
  EXPECT_EQ(send("POST", "/api/enterprise/uploads", big, ann).status, 413);
  // A title without text gets the kind's name.
  Json untitled = chat_upload("y", "t");
  untitled["title"] = "  ";
  EXPECT_EQ(send("POST", "/api/enterprise/uploads", untitled, ann).body["upload"]["title"], "Kivo 聊天");
}

// Every organisation route, called by the owner of another organisation with the first organisation's
// record ids: refused or answered from the caller's own organisation, and never a trace of the first.
TEST_F(OrgTest, AMemberOfAnotherOrganisationNeitherSeesNorChangesAnything) {
  // Here only to be the first organisation's model address; the check after the loop wants its
  // request count at zero.
  test::FakeProvider provider;
  OrgRecord a = make_org("甲公司");
  Person alice = person("alice", &a, ROLE_OWNER);
  Person amy = person("amy01", &a);
  OrgRecord b = make_org("乙公司");
  Person bob = person("bob01", &b, ROLE_OWNER);
  Person loner = person("loner1");
  const std::string key = "sk-a-company-secret-0123456789";

  // Returns the id found under the record's own key, such as "project". It uses EXPECT because a
  // gtest ASSERT cannot stand in a function that returns a value.
  auto created = [&](const Answer& answer, const char* member) {
    EXPECT_EQ(answer.status, 201) << answer.body.dump();
    return answer.body[member]["id"].get<std::string>();
  };
  std::string project = created(send("POST", "/api/team/projects", {{"name", "甲项目"}}, alice), "project");
  // Needs the project's id from the step before, and has amy as assignee so that her id is part of
  // the task too.
  std::string task = created(
      send("POST", "/api/team/tasks", {{"project_id", project}, {"title", "甲任务"}, {"assignee_id", amy.id}}, amy),
      "task");
  std::string entry =
      created(send("POST", "/api/team/brain", {{"title", "甲知识"}, {"content", "甲内容"}}, amy), "entry");
  std::string agent = created(send("POST", "/api/team/agents", {{"name", "甲助手"}}, alice), "agent");
  std::string plugin = created(send("POST", "/api/team/plugins", {{"name", "甲插件"}}, alice), "plugin");
  Answer model = send("POST", "/api/team/models",
                      {{"name", "a-model"}, {"base_url", provider.url("/v1")}, {"api_key", key}}, alice);
  ASSERT_EQ(model.status, 201) << model.body.dump();
  std::string upload = created(send("POST", "/api/enterprise/uploads", chat_upload("甲会话", "甲聊天"), amy), "upload");
  std::string space = *store().orgs.resolve_space(a.id, "");

  // Ids, names, texts and the model key of the first organisation. Whatever is added to its
  // records above should be added here, or a leak of it would go unnoticed.
  const std::vector<std::string> traces = {
      a.id,     "甲公司", alice.id, amy.id, "amy01",  project,   "甲项目", task,   "甲任务", entry,    "甲知识",
      "甲内容", agent,    "甲助手", plugin, "甲插件", "a-model", key,      upload, "甲聊天", "甲会话", space};
  // `pattern` is the route as it is registered and is compared with the route table; `path` is the
  // same route with real ids filled in and is what gets called.
  struct Case {
    std::string method;
    std::string pattern;
    std::string path;
    Json body;
    int status;
  };
  // The first organisation's ids give 404, lists give 200 and new records 201 in the caller's own
  // organisation. The taken user name gives 409, since names are shared by the whole service.
  // Order matters at the end: the chat case expects 409 for having no model, so it must come
  // before the case that saves one.
  const std::vector<Case> cases = {
      {"GET", "/api/enterprise/context", "/api/enterprise/context", nullptr, 200},
      {"GET", "/api/enterprise/spaces", "/api/enterprise/spaces", nullptr, 200},
      {"GET", "/api/enterprise/uploads", "/api/enterprise/uploads", nullptr, 200},
      {"POST", "/api/enterprise/uploads", "/api/enterprise/uploads", chat_upload("s", "t", space), 404},
      {"GET", "/api/team/bootstrap", "/api/team/bootstrap", nullptr, 200},
      {"GET", "/api/team/members", "/api/team/members", nullptr, 200},
      {"POST", "/api/team/members", "/api/team/members", {{"username", "amy01"}, {"password", "long enough pw"}}, 409},
      {"PATCH", "/api/team/members/{user_id}", "/api/team/members/" + amy.id, {{"role", "admin"}}, 404},
      {"DELETE", "/api/team/members/{user_id}", "/api/team/members/" + amy.id, nullptr, 404},
      {"POST", "/api/team/members/{user_id}/restore", "/api/team/members/" + amy.id + "/restore", Json::object(), 404},
      {"DELETE", "/api/team/members/{user_id}/purge", "/api/team/members/" + amy.id + "/purge", nullptr, 404},
      {"GET", "/api/team/projects", "/api/team/projects", nullptr, 200},
      {"POST", "/api/team/projects", "/api/team/projects", {{"name", "乙项目"}}, 201},
      {"POST", "/api/team/tasks", "/api/team/tasks", {{"project_id", project}, {"title", "乙任务"}}, 404},
      {"PATCH", "/api/team/tasks/{task_id}", "/api/team/tasks/" + task, {{"status", "done"}}, 404},
      {"GET", "/api/team/brain", "/api/team/brain", nullptr, 200},
      {"POST", "/api/team/brain", "/api/team/brain", {{"title", "乙知识"}, {"content", "乙内容"}}, 201},
      {"PATCH", "/api/team/brain/{entry_id}", "/api/team/brain/" + entry, {{"status", "accepted"}}, 404},
      {"GET", "/api/team/agents", "/api/team/agents", nullptr, 200},
      {"POST", "/api/team/agents", "/api/team/agents", {{"name", "乙助手"}}, 201},
      {"PATCH", "/api/team/agents/{id}", "/api/team/agents/" + agent, {{"name", "改名"}}, 404},
      {"DELETE", "/api/team/agents/{id}", "/api/team/agents/" + agent, nullptr, 404},
      {"POST", "/api/team/agents/{id}/restore", "/api/team/agents/" + agent + "/restore", Json::object(), 404},
      {"GET", "/api/team/plugins", "/api/team/plugins", nullptr, 200},
      {"POST", "/api/team/plugins", "/api/team/plugins", {{"name", "乙插件"}}, 201},
      {"PATCH", "/api/team/plugins/{id}", "/api/team/plugins/" + plugin, {{"enabled", false}}, 404},
      {"DELETE", "/api/team/plugins/{id}", "/api/team/plugins/" + plugin, nullptr, 404},
      {"POST", "/api/team/plugins/{id}/restore", "/api/team/plugins/" + plugin + "/restore", Json::object(), 404},
      {"GET", "/api/team/admin/member-data/{user_id}", "/api/team/admin/member-data/" + amy.id, nullptr, 404},
      {"GET", "/api/team/models", "/api/team/models", nullptr, 200},
      {"GET", "/api/team/models/usage", "/api/team/models/usage", nullptr, 200},
      // The other organisation's model is not the caller's: theirs has none.
      {"POST",
       "/api/team/models/chat",
       "/api/team/models/chat",
       {{"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}},
       409},
      {"POST",
       "/api/team/models",
       "/api/team/models",
       {{"name", "b-model"}, {"base_url", "https://b.example/v1"}},
       201},
  };

  // The table covers every route of the organisation families.
  std::set<std::string> covered;
  for (const auto& c : cases) covered.insert(c.method + " " + c.pattern);
  // Walks the routes the running service has registered, so a new route under either prefix fails
  // here until it gets a case above.
  for (const auto& route : host().service().routes().routes()) {
    if (route.pattern.starts_with("/api/team") || route.pattern.starts_with("/api/enterprise")) {
      EXPECT_TRUE(covered.count(route.method + " " + route.pattern))
          << "no case for " << route.method << " " << route.pattern;
    }
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // bob owns his organisation, so a refusal cannot be for lack of a role; what is tested is the
    // organisation boundary alone.
    Answer answer = send(c.method, c.path, c.body, bob);
    EXPECT_EQ(answer.status, c.status) << answer.body.dump();
    const std::string text = answer.body.dump();
    // Error texts are searched as well, so a 404 may not repeat the id it was asked for, nor the
    // 409 the name "amy01".
    for (const auto& trace : traces) EXPECT_EQ(text.find(trace), std::string::npos) << "leaked " << trace;
    // Someone in no organisation is refused by every route but the context.
    if (c.pattern != "/api/enterprise/context") {
      // Sent after bob's call with the same body, so loner is refused even for requests that just
      // succeeded for a member.
      Answer outside = send(c.method, c.path, c.body, loner);
      EXPECT_EQ(outside.status, 403) << outside.body.dump();
      EXPECT_EQ(outside.body["detail"], "你还没有加入企业");
    }
  }
  // The first organisation's model was not called, neither by bob's chat nor by loner's.
  EXPECT_EQ(provider.request_count(), 0u);

  // The first organisation is as it was.
  Answer projects = get("/api/team/projects", alice);
  // Also shows that the project bob created did not land here: there is still one.
  ASSERT_EQ(projects.body["items"].size(), 1u);
  EXPECT_EQ(projects.body["items"][0]["tasks"][0]["status"], "todo");
  EXPECT_EQ(projects.body["items"][0]["tasks"][0]["title"], "甲任务");
  Answer members = get("/api/team/members", alice);
  ASSERT_EQ(members.body["items"].size(), 2u);
  // bob tried to promote, recycle and purge amy; both members are still active and she still has
  // her old role.
  for (const auto& member : members.body["items"]) {
    EXPECT_EQ(member["status"], "active");
    if (member["user_id"] == amy.id) {
      EXPECT_EQ(member["role"], "member");
    }
  }
  // bob's attempt to accept the entry left it waiting for review.
  EXPECT_EQ(get("/api/team/brain", alice).body["items"][0]["status"], "pending");
  EXPECT_EQ(get("/api/team/agents", alice).body["items"][0]["name"], "甲助手");
  EXPECT_EQ(get("/api/team/plugins", alice).body["items"][0]["enabled"], true);
  EXPECT_EQ(get("/api/team/models", alice).body["items"].size(), 1u);
  EXPECT_EQ(get("/api/enterprise/uploads", amy).body["count"], 1);
  EXPECT_EQ(get("/api/team/bootstrap", amy).body["counts"]["projects"], 1);
}

TEST_F(OrgTest, MembersAreRefusedTheAdministratorsRoutes) {
  OrgRecord org = make_org("星河科技");
  Person owner = person("owner1", &org, ROLE_OWNER);
  Person admin = person("admin1", &org, ROLE_ADMIN);
  Person ann = person("ann01", &org);
  Person ben = person("ben01", &org);
  std::string agent = send("POST", "/api/team/agents", {{"name", "助手"}}, admin).body["agent"]["id"];
  std::string plugin = send("POST", "/api/team/plugins", {{"name", "插件"}}, admin).body["plugin"]["id"];
  std::string entry =
      send("POST", "/api/team/brain", {{"title", "提议"}, {"content", "内容"}}, ann).body["entry"]["id"];

  struct Case {
    std::string method;
    std::string path;
    Json body;
  };
  // Ordinary requests on this organisation's own records, so the role is what stands in their way.
  // It is checked before the record's state: purging ben, who is active, gives ann a 403, where an
  // administrator gets a 409 for a member not yet recycled.
  const std::vector<Case> admin_only = {
      {"POST", "/api/team/members", {{"username", "newbie"}, {"password", "long enough pw"}}},
      {"PATCH", "/api/team/members/" + ben.id, {{"role", "admin"}}},
      {"DELETE", "/api/team/members/" + ben.id, nullptr},
      {"POST", "/api/team/members/" + ben.id + "/restore", Json::object()},
      {"DELETE", "/api/team/members/" + ben.id + "/purge", nullptr},
      {"PATCH", "/api/team/brain/" + entry, {{"status", "accepted"}}},
      {"POST", "/api/team/agents", {{"name", "x"}}},
      {"PATCH", "/api/team/agents/" + agent, {{"name", "x"}}},
      {"DELETE", "/api/team/agents/" + agent, nullptr},
      {"POST", "/api/team/agents/" + agent + "/restore", Json::object()},
      {"POST", "/api/team/plugins", {{"name", "x"}}},
      {"PATCH", "/api/team/plugins/" + plugin, {{"name", "x"}}},
      {"DELETE", "/api/team/plugins/" + plugin, nullptr},
      {"POST", "/api/team/plugins/" + plugin + "/restore", Json::object()},
      {"POST", "/api/team/models", {{"name", "m"}, {"base_url", "https://m.example/v1"}}},
      {"GET", "/api/team/admin/member-data/" + ben.id, nullptr},
  };
  for (const auto& c : admin_only) {
    SCOPED_TRACE(c.method + " " + c.path);
    Answer answer = send(c.method, c.path, c.body, ann);
    EXPECT_EQ(answer.status, 403) << answer.body.dump();
    EXPECT_EQ(answer.body["detail"], "需要企业管理员权限");
  }
  // The refused renames left the agent as it was. The count of four below covers the people placed
  // above, so no "newbie" was created.
  EXPECT_EQ(get("/api/team/agents", ann).body["items"][0]["name"], "助手");
  EXPECT_EQ(get("/api/team/members", ann).body["count"], 4);

  // Who may act on whom: never on oneself or the owner; on an administrator only the owner.
  EXPECT_EQ(send("DELETE", "/api/team/members/" + owner.id, nullptr, admin).status, 403);
  // Acting on oneself is a 409, a conflict, and not the 403 for lacking the rank.
  EXPECT_EQ(send("DELETE", "/api/team/members/" + admin.id, nullptr, admin).status, 409);
  // An administrator may not appoint another one; the same request from the owner succeeds just
  // below.
  EXPECT_EQ(send("PATCH", "/api/team/members/" + ben.id, {{"role", "admin"}}, admin).status, 403);
  Answer promoted = send("PATCH", "/api/team/members/" + ben.id, {{"role", "admin"}}, owner);
  ASSERT_EQ(promoted.status, 200) << promoted.body.dump();
  EXPECT_EQ(promoted.body["member"]["role"], "admin");
  // ben is an administrator by now, which puts him out of another administrator's reach.
  EXPECT_EQ(send("DELETE", "/api/team/members/" + ben.id, nullptr, admin).status, 403);
  // ben still uses the token he got before his promotion, so the new role takes effect without a
  // new sign-in.
  EXPECT_EQ(get("/api/team/admin/member-data/" + ann.id, ben).status, 200);
}

TEST_F(OrgTest, BrainProposalsWaitForAnAdministrator) {
  OrgRecord org = make_org("星河科技");
  Person admin = person("admin1", &org, ROLE_ADMIN);
  Person ann = person("ann01", &org);
  Person ben = person("ben01", &org);

  Answer proposed = send("POST", "/api/team/brain", {{"title", "发布流程"}, {"content", "先测后发"}}, ann);
  ASSERT_EQ(proposed.status, 201) << proposed.body.dump();
  EXPECT_EQ(proposed.body["entry"]["status"], "pending");
  std::string id = proposed.body["entry"]["id"];
  // A pending entry is seen by its proposer and by administrators, but not by other members.
  EXPECT_EQ(get("/api/team/brain", ann).body["count"], 1);
  EXPECT_EQ(get("/api/team/brain", ben).body["count"], 0);
  EXPECT_EQ(get("/api/team/brain", admin).body["count"], 1);
  // The number of waiting proposals is given even to a member who cannot see the entries
  // themselves.
  EXPECT_EQ(get("/api/team/bootstrap", ben).body["counts"]["pending_brain"], 1);

  // An unknown status is refused and leaves the entry reviewable, as the accept that follows
  // shows.
  EXPECT_EQ(send("PATCH", "/api/team/brain/" + id, {{"status", "maybe"}}, admin).status, 422);
  Answer accepted = send("PATCH", "/api/team/brain/" + id, {{"status", "accepted"}}, admin);
  ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
  EXPECT_EQ(accepted.body["entry"]["reviewed_by"], admin.id);
  // Acceptance is what opens the entry to everyone else: ben's list was empty a moment ago.
  EXPECT_EQ(get("/api/team/brain", ben).body["items"][0]["content"], "先测后发");

  std::string rejected =
      send("POST", "/api/team/brain", {{"title", "乱写"}, {"content", "x"}}, ben).body["entry"]["id"];
  // The answer is not checked here; the two counts below show the effect.
  send("PATCH", "/api/team/brain/" + rejected, {{"status", "rejected"}}, admin);
  // ann sees her own accepted entry but not ben's rejected one.
  EXPECT_EQ(get("/api/team/brain", ann).body["count"], 1);
  EXPECT_EQ(get("/api/team/brain", ben).body["count"], 2);  // their own rejected proposal too
  // What an administrator writes needs no review.
  EXPECT_EQ(send("POST", "/api/team/brain", {{"title", "规范"}, {"content", "y"}}, admin).body["entry"]["status"],
            "accepted");
  EXPECT_EQ(send("POST", "/api/team/brain", {{"title", ""}, {"content", "y"}}, ann).status, 422);
}

TEST_F(OrgTest, TasksBelongToProjectsAndTakeOnlyMembersAsAssignees) {
  OrgRecord org = make_org("星河科技");
  OrgRecord other = make_org("别家公司");
  Person ann = person("ann01", &org);
  Person ben = person("ben01", &org);
  Person stranger = person("zed01", &other);
  std::string project = send("POST", "/api/team/projects", {{"name", "官网改版"}}, ann).body["project"]["id"];

  // A person from another organisation is an invalid value, hence 422, while a project that cannot
  // be found is a 404.
  EXPECT_EQ(
      send("POST", "/api/team/tasks", {{"project_id", project}, {"title", "x"}, {"assignee_id", stranger.id}}, ann)
          .status,
      422);
  EXPECT_EQ(send("POST", "/api/team/tasks", {{"project_id", "nope"}, {"title", "x"}}, ann).status, 404);
  EXPECT_EQ(send("POST", "/api/team/tasks", {{"project_id", project}, {"title", "x"}, {"status", "later"}}, ann).status,
            422);
  Answer task = send("POST", "/api/team/tasks", {{"project_id", project}, {"title", "首页设计"}}, ann);
  ASSERT_EQ(task.status, 201) << task.body.dump();
  EXPECT_EQ(task.body["task"]["status"], "todo");
  EXPECT_TRUE(task.body["task"]["assignee_id"].is_null());
  std::string id = task.body["task"]["id"];

  // ben did not create the task and is no administrator; belonging to the organisation is enough
  // to move it. The title is not sent and must survive.
  Answer moved = send("PATCH", "/api/team/tasks/" + id, {{"status", "doing"}, {"assignee_id", ben.id}}, ben);
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  EXPECT_EQ(moved.body["task"]["status"], "doing");
  EXPECT_EQ(moved.body["task"]["assignee_id"], ben.id);
  EXPECT_EQ(moved.body["task"]["title"], "首页设计");
  EXPECT_EQ(send("PATCH", "/api/team/tasks/" + id, {{"assignee_id", stranger.id}}, ben).status, 422);
  // An explicit null clears the assignee, whereas a key left out keeps the old value, as the title
  // did above.
  Answer unassigned = send("PATCH", "/api/team/tasks/" + id, {{"assignee_id", nullptr}, {"status", "done"}}, ann);
  EXPECT_TRUE(unassigned.body["task"]["assignee_id"].is_null());

  Answer projects = get("/api/team/projects", ben);
  ASSERT_EQ(projects.body["items"].size(), 1u);
  EXPECT_EQ(projects.body["items"][0]["tasks"][0]["status"], "done");
  Json counts = get("/api/team/bootstrap", ben).body["counts"];
  // One task in all, so the three refused creations stored nothing. It is done, and a done task is
  // no longer counted as open.
  EXPECT_EQ(counts["tasks"], 1);
  EXPECT_EQ(counts["open_tasks"], 0);
}

TEST_F(OrgTest, AgentsAndPluginsAreCreatedUpdatedDeletedAndRestored) {
  OrgRecord org = make_org("星河科技");
  Person admin = person("admin1", &org, ROLE_ADMIN);
  Person ann = person("ann01", &org);
  // Both kinds go through the same steps. The word itself builds the route, as in
  // "/api/team/agents", and is also the key of the record in the answers.
  for (const std::string kind : {"agent", "plugin"}) {
    SCOPED_TRACE(kind);
    const std::string base = "/api/team/" + kind + "s";
    Json body = {{"name", "审阅"}, {"description", "看稿"}};
    // Each kind has one field of its own, sent at the top level and given back under "settings".
    if (kind == "agent") body["instructions"] = "逐段审阅";
    if (kind == "plugin") body["config"] = {{"endpoint", "https://hooks.example"}};
    Answer created = send("POST", base, body, admin);
    ASSERT_EQ(created.status, 201) << created.body.dump();
    std::string id = created.body[kind]["id"];
    // Only two fields are sent. The description and the kind's own setting must still be there
    // afterwards.
    Answer updated = send("PATCH", base + "/" + id, {{"name", "审阅二"}, {"enabled", false}}, admin);
    ASSERT_EQ(updated.status, 200) << updated.body.dump();
    EXPECT_EQ(updated.body[kind]["name"], "审阅二");
    EXPECT_EQ(updated.body[kind]["description"], "看稿");
    EXPECT_EQ(updated.body[kind]["enabled"], false);
    if (kind == "agent") {
      EXPECT_EQ(updated.body[kind]["settings"]["instructions"], "逐段审阅");
    }
    if (kind == "plugin") {
      EXPECT_EQ(updated.body[kind]["settings"]["config"]["endpoint"], "https://hooks.example");
    }

    EXPECT_EQ(send("DELETE", base + "/" + id, nullptr, admin).status, 200);
    // Relies on this being the organisation's only record of its kind.
    EXPECT_EQ(get(base, ann).body["count"], 0);
    // For members the key itself is missing, not just empty, so they cannot tell that anything was
    // deleted; administrators get the deleted records and can restore them.
    EXPECT_FALSE(get(base, ann).body.contains("deleted"));
    EXPECT_EQ(get(base, admin).body["deleted"][0]["id"], id);
    Answer restored = send("POST", base + "/" + id + "/restore", Json::object(), admin);
    ASSERT_EQ(restored.status, 200);
    EXPECT_TRUE(restored.body[kind]["deleted_at"].is_null());
    // The record comes back with the name from the update and not the one it was created with.
    EXPECT_EQ(get(base, ann).body["items"][0]["name"], "审阅二");
    EXPECT_EQ(send("POST", base, {{"name", ""}}, admin).status, 422);
    EXPECT_EQ(send("PATCH", base + "/unknown", {{"name", "x"}}, admin).status, 404);
  }
}

TEST_F(OrgTest, ARecycledMemberCannotSignInAndKeepsTheirDataUntilPurged) {
  OrgRecord org = make_org("星河科技");
  Person admin = person("admin1", &org, ROLE_ADMIN);

  // Uses the administrators' route rather than the fixture's person(), so the account and its
  // membership are made in one request.
  Answer created = send("POST", "/api/team/members",
                        {{"username", "carol"}, {"password", "carol's long pw"}, {"display_name", "卡罗尔"}}, admin);
  ASSERT_EQ(created.status, 201) << created.body.dump();
  EXPECT_EQ(created.body["member"]["role"], "member");
  EXPECT_EQ(created.body["member"]["display_name"], "卡罗尔");
  std::string carol_id = created.body["member"]["user_id"];
  // The name is taken now, so the same request is a conflict the second time.
  EXPECT_EQ(send("POST", "/api/team/members", {{"username", "carol"}, {"password", "carol's long pw"}}, admin).status,
            409);
  EXPECT_EQ(send("POST", "/api/team/members", {{"username", "dave"}, {"password", "short"}}, admin).status, 422);

  // Creating the member gave no token to use here, so carol signs in herself; her refresh token is
  // needed later as well.
  Json carol = sign_in("carol", "carol's long pw");
  Person as_carol{carol_id, carol["access_token"], "carol"};
  ASSERT_EQ(send("POST", "/api/enterprise/uploads", chat_upload("c1", "卡罗尔的聊天"), as_carol).status, 201);

  // Purging takes two steps: an active member has to be recycled first, so one request cannot
  // destroy somebody's data.
  EXPECT_EQ(send("DELETE", "/api/team/members/" + carol_id + "/purge", nullptr, admin).status, 409);
  Answer recycled = send("DELETE", "/api/team/members/" + carol_id, nullptr, admin);
  ASSERT_EQ(recycled.status, 200) << recycled.body.dump();
  EXPECT_EQ(recycled.body["member"]["status"], "recycled");
  // Signed out everywhere and unable to sign in again.
  EXPECT_EQ(get("/api/enterprise/context", as_carol).status, 401);
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", carol["refresh_token"]}}).status, 401);
  // The password is right, so the answer is a 403 with the reason and not the 401 of a wrong
  // password.
  Answer login = post("/api/auth/login", {{"username", "carol"}, {"password", "carol's long pw"}});
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(login.body["detail"], "该账号已被企业管理员停用，请联系企业管理员");
  // Still listed for administrators, with their data.
  EXPECT_EQ(get("/api/team/members", admin).body["count"], 2);
  EXPECT_EQ(get("/api/team/bootstrap", admin).body["counts"]["members"], 1);
  EXPECT_EQ(get("/api/team/admin/member-data/" + carol_id, admin).body["uploads"].size(), 1u);

  ASSERT_EQ(send("POST", "/api/team/members/" + carol_id + "/restore", Json::object(), admin).status, 200);
  Json back = sign_in("carol", "carol's long pw");
  // A fresh token after the restore finds the upload made before the recycling, so nothing was
  // lost in between.
  EXPECT_EQ(get("/api/enterprise/uploads", Person{carol_id, back["access_token"], "carol"}).body["count"], 1);

  // The restore made carol active again, so she must be recycled once more before the purge is
  // allowed.
  ASSERT_EQ(send("DELETE", "/api/team/members/" + carol_id, nullptr, admin).status, 200);
  Answer purged = send("DELETE", "/api/team/members/" + carol_id + "/purge", nullptr, admin);
  ASSERT_EQ(purged.status, 200) << purged.body.dump();
  EXPECT_EQ(get("/api/team/members", admin).body["count"], 1);
  // After the purge the same administrator gets a 404 where the recycled member's data could still
  // be read, and the shared upload is gone from the list too.
  EXPECT_EQ(get("/api/team/admin/member-data/" + carol_id, admin).status, 404);
  EXPECT_EQ(get("/api/enterprise/uploads", admin).body["count"], 0);
  // Purging does not open the sign-in again: the right password still gets a 403.
  EXPECT_EQ(post("/api/auth/login", {{"username", "carol"}, {"password", "carol's long pw"}}).status, 403);
}

TEST_F(OrgTest, DeeplyNestedBodiesAreRefusedBeforeTheyAreRead) {
  OrgRecord org = make_org("星河科技");
  Person ann = person("ann01", &org);
  // 200000 opening brackets and as many closing ones, so the text is well-formed and its depth is
  // the one thing to refuse.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    const char* path;
    std::string body;
  };
  // The deep part sits where each route expects its content, inside an otherwise plausible body.
  const Case cases[] = {
      {"/api/account/diagnostics", "{\"report\": {\"x\": " + deep + "}}"},
      {"/api/team/models/chat", "{\"messages\": " + deep + "}"},
      {"/api/enterprise/uploads", "{\"kind\": \"chat\", \"content\": {\"messages\": " + deep + "}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The body is passed as raw text in the last argument; the Json argument stays null, so the
    // test need not build so deep a value itself.
    Answer answer = call("POST", c.path, nullptr, ann.token, c.body);
    EXPECT_EQ(answer.status, 422);
    // Here "detail" is a list of entries with a "msg", unlike the single text of the other
    // refusals in these tests.
    EXPECT_EQ(answer.body["detail"][0]["msg"], "请求内容嵌套过深");
  }
  // Brackets inside texts are only text, and ordinary nesting passes.
  Json upload = chat_upload("brackets", std::string(500, '[') + "\\\"" + std::string(500, '{'));
  // Thirty real levels, plus the few around them, must pass. The upload's text holds 500 opening
  // brackets, a backslash with a quote, and 500 braces: a depth count that took that quote for the
  // end of the string would count the braces as nesting and refuse the upload.
  upload["content"]["extra"] = Json::parse(std::string(30, '[') + std::string(30, ']'));
  EXPECT_EQ(send("POST", "/api/enterprise/uploads", upload, ann).status, 201);
  // The service still answers ordinary requests after the deep bodies.
  EXPECT_EQ(get("/api/team/bootstrap", ann).status, 200);
}

}  // namespace
}  // namespace kivo::account_service::testing
