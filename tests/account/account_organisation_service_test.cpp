// The program's organisation operations against the real account service: every call the client makes
// reaches a route of the service with its method, path and body, and the answer has what the program and
// the page read of it. A renamed route or a changed body on either side fails here.
#include <gtest/gtest.h>

#include <filesystem>

#include "../model/fake_provider.hpp"
#include "account/account_client.hpp"
#include "account/real_service_fixture.hpp"
#include "core/errors.hpp"
#include "core/random.hpp"
#include "support/environment.hpp"

using kivo::account::AccountClient;
using kivo::core::Json;

namespace {

// A fixed time for the organisations and memberships that the tests write straight into the store.
constexpr const char* AT = "2027-01-01T00:00:00+00:00";
// Distinctive enough that finding it in a serialised answer can only mean the key itself was
// returned.
constexpr const char* KEY = "sk-org-contract-key-7d1e0c9b";

class AccountOrganisationServiceTest : public kivo::testing::RealAccountServiceTest {
 protected:
  // Cuts the service's wait for a model to one second, so the slow-model test below reaches the
  // time-out quickly.
  void adjust(kivo::account_service::ServiceOptions& options) override { options.model_timeout_seconds = 1; }

  // A signed-in client of a new user, placed in `org` with `role` as the admin commands do.
  std::unique_ptr<AccountClient> member_of(const std::string& org_id, const std::string& username,
                                           const std::string& role) {
    // The user name is also the folder name, so each member needs a different one to have separate
    // client state. Registration comes first because the membership needs the user id it yields.
    // The membership is then added behind the client's back, so later calls have to find it
    // without a new sign-in.
    auto client = std::make_unique<AccountClient>(root_ / username);
    client->register_(username, "a-long-password", username, true, true, true);
    service_->service().store().orgs.add_member(org_id, client->user()["id"].get<std::string>(), role, AT);
    return client;
  }
};

// at() throws on a missing member, so an answer of another shape fails here instead of passing an
// empty id to the next route.
std::string id_of(const Json& answer, const char* member) { return answer.at(member).at("id").get<std::string>(); }

// The steps build on each other and their order matters: Ann's two uploads, her task and her
// single model turn are what the member-data check at the end expects to find.
TEST_F(AccountOrganisationServiceTest, EveryOperationOfTheClientIsARouteOfTheService) {
  kivo::test::FakeProvider provider;
  auto org = service_->service().store().orgs.create("星河科技", AT);
  auto owner = member_of(org.id, "owner_01", "owner");
  auto ann = member_of(org.id, "ann_01", "member");
  const std::string ann_id = ann->user()["id"];

  // Enterprise context, spaces and uploads.
  Json context = owner->enterprise_context();
  EXPECT_EQ(context["joined"], true);
  EXPECT_EQ(context["organization"]["name"], "星河科技");
  EXPECT_EQ(context["role"], "owner");
  Json spaces = owner->enterprise_spaces();
  // The organisation has one space without any call to create it. Ann's first upload names no
  // space and is expected to land in this one.
  ASSERT_EQ(spaces["items"].size(), 1u);
  const Json messages = Json::array({{{"role", "user"}, {"content", "周报"}}});
  Json first = ann->upload_enterprise_content("chat", "周报", {{"messages", messages}}, "", true, "conv-1");
  EXPECT_EQ(first["replaced"], false);
  EXPECT_EQ(first["upload"]["space_id"], spaces["items"][0]["id"]);
  // Repeats the upload with the same last argument, "conv-1". The service has to replace the
  // earlier record and keep its id instead of adding a second one.
  Json again = ann->upload_enterprise_content("chat", "周报", {{"messages", messages}}, "", true, "conv-1");
  EXPECT_EQ(again["replaced"], true);
  EXPECT_EQ(again["upload"]["id"], first["upload"]["id"]);
  Json file = ann->upload_enterprise_content("file", "a.txt", {{"path", "a.txt"}, {"preview", Json::object()}},
                                             spaces["items"][0]["id"], false, "a.txt");
  EXPECT_EQ(file["upload"]["kind"], "file");
  // Three uploads were sent, but the second replaced the first, which leaves the chat and the
  // file.
  EXPECT_EQ(ann->enterprise_uploads()["count"], 2);

  // Bootstrap and members: create, recycle, restore, recycle again, purge.
  Json bootstrap = ann->team_bootstrap();
  EXPECT_EQ(bootstrap["user"]["id"], ann_id);
  EXPECT_EQ(bootstrap["is_admin"], false);
  std::string carol =
      owner->create_team_member({{"username", "carol_01"}, {"password", "carol-long-password"}})["member"]["user_id"];
  // The owner, Ann and the new Carol.
  EXPECT_EQ(owner->team_members()["count"], 3);
  EXPECT_EQ(owner->recycle_team_member(carol)["member"]["status"], "recycled");
  EXPECT_EQ(owner->restore_team_member(carol)["member"]["status"], "active");
  // The restore made Carol active again, so she is recycled once more and the purge starts from
  // the recycled state.
  owner->recycle_team_member(carol);
  EXPECT_EQ(owner->purge_team_member(carol)["purged_user_id"], carol);
  EXPECT_EQ(owner->team_request("/api/team/members/" + ann_id, "PATCH", Json{{"role", "admin"}})["member"]["role"],
            "admin");
  // Puts Ann back to member, so that her calls below succeed with a member's rights and not an
  // administrator's.
  owner->team_request("/api/team/members/" + ann_id, "PATCH", Json{{"role", "member"}});

  // Projects, tasks and the team's knowledge.
  std::string project = id_of(owner->team_request("/api/team/projects", "POST", Json{{"name", "官网"}}), "project");
  std::string task = id_of(ann->create_team_task({{"project_id", project}, {"title", "首页"}}), "task");
  Json moved = ann->update_team_task(task, {{"status", "doing"}, {"assignee_id", ann_id}});
  EXPECT_EQ(moved["task"]["status"], "doing");
  // Read back through the project list, which shows that the change was stored and that tasks are
  // nested under their project.
  EXPECT_EQ(ann->team_projects()["items"][0]["tasks"][0]["assignee_id"], ann_id);
  // Ann proposes and the owner accepts; Ann then reads the accepted state from her own list, so
  // the decision is seen to reach the other client.
  std::string entry = id_of(ann->propose_team_brain({{"title", "发布"}, {"content", "先测后发"}}), "entry");
  EXPECT_EQ(owner->team_request("/api/team/brain/" + entry, "PATCH", Json{{"status", "accepted"}})["entry"]["status"],
            "accepted");
  EXPECT_EQ(ann->team_brain()["items"][0]["status"], "accepted");

  // Agents and plugins, as the local routes forward them.
  std::string agent = id_of(owner->team_request("/api/team/agents", "POST", Json{{"name", "审阅"}}), "agent");
  owner->team_request("/api/team/agents/" + agent, "PATCH", Json{{"instructions", "逐段审阅"}});
  // Deletion sets deleted_at and keeps the record, which lets the restore clear it again. The
  // instructions patched in before the deletion must still be there when Ann lists the agents.
  EXPECT_FALSE(owner->team_request("/api/team/agents/" + agent, "DELETE")["agent"]["deleted_at"].is_null());
  EXPECT_TRUE(
      owner->team_request("/api/team/agents/" + agent + "/restore", "POST", Json::object())["agent"]["deleted_at"]
          .is_null());
  EXPECT_EQ(ann->team_request("/api/team/agents")["items"][0]["settings"]["instructions"], "逐段审阅");
  std::string plugin = id_of(owner->team_request("/api/team/plugins", "POST", Json{{"name", "钩子"}}), "plugin");
  // A disabled plugin stays in the list that members read, with its flag set to false.
  owner->team_request("/api/team/plugins/" + plugin, "PATCH", Json{{"enabled", false}});
  EXPECT_EQ(ann->team_request("/api/team/plugins")["items"][0]["enabled"], false);

  // Models: the list's `items` the program reads, the key never in it, and one gateway turn.
  EXPECT_EQ(ann->team_models()["items"], Json::array());
  // The base URL points at the local fake provider, so the gateway turn below can be answered and
  // inspected without a real model.
  Json saved = owner->save_team_model({{"name", "org-gpt"}, {"base_url", provider.url("/v1")}, {"api_key", KEY}});
  EXPECT_EQ(saved["model"]["has_key"], true);
  Json models = ann->team_models();
  ASSERT_EQ(models["items"].size(), 1u);
  // Searches the whole serialised answer, so the key would be found under whatever member name it
  // appeared.
  EXPECT_EQ(models.dump().find(KEY), std::string::npos);
  const Json call = {
      {"id", "call_1"}, {"type", "function"}, {"function", {{"name", "list_files"}, {"arguments", "{}"}}}};
  // Queued before the chat call that consumes it. Its 12 prompt and 3 completion tokens are the 15
  // total tokens checked in the usage, and its null content is the form of a reply that only calls
  // a tool.
  provider.enqueue_json(
      {{"choices",
        Json::array(
            {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}}}})},
       {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 3}}}});
  Json message = ann->enterprise_model_chat(messages, Json::array());
  EXPECT_EQ(message["tool_calls"][0]["function"]["name"], "list_files");
  // Ann's call passes no key, and the list she reads does not show it. The provider still receives
  // it as the bearer token, so the service adds it on the way.
  EXPECT_EQ(provider.last_request().header("Authorization"), std::string("Bearer ") + KEY);
  Json usage = owner->team_request("/api/team/models/usage");
  ASSERT_EQ(usage["items"].size(), 1u);
  EXPECT_EQ(usage["items"][0]["requests"], 1);
  EXPECT_EQ(usage["items"][0]["total_tokens"], 15);

  // One member's data, for administrators.
  Json data = owner->team_request("/api/team/admin/member-data/" + ann_id);
  // The same two uploads as counted above, now read by the owner through the administrators'
  // route.
  EXPECT_EQ(data["uploads"].size(), 2u);
  EXPECT_EQ(data["tasks"][0]["id"], task);
  EXPECT_EQ(data["usage"][0]["requests"], 1);
}

// The service's refusals reach the program as account failures with the service's own texts.
TEST_F(AccountOrganisationServiceTest, TheServicesRefusalsArriveWithTheirStatusAndText) {
  auto org = service_->service().store().orgs.create("星河科技", AT);
  auto ann = member_of(org.id, "ann_01", "member");
  // Registered but never added to the organisation, which makes this client the one for the
  // refusal without an organisation and for the unjoined context at the end.
  auto loner = std::make_unique<AccountClient>(root_ / "loner");
  loner->register_("loner_01", "a-long-password", "独行", true, true, false);

  // One refused call with the status and exact text it must produce; the name goes into the trace
  // so that a failing row can be told from the others.
  struct Case {
    const char* name;
    std::function<void()> call;
    int status;
    std::string message;
  };
  // The order of the rows matters little except for the models: the 409 row needs an organisation
  // without a model, which holds because the save in the row before it is refused.
  const std::vector<Case> cases = {
      {"no organisation", [&] { loner->team_bootstrap(); }, 403, "你还没有加入企业"},
      {"a member on an administrators' route",
       [&] {
         ann->save_team_model({{"name", "m"}, {"base_url", "https://m"}});
       },
       403, "需要企业管理员权限"},
      {"a gateway turn without a model",
       [&] {
         ann->enterprise_model_chat(Json::array({{{"role", "user"}, {"content", "hi"}}}), Json::array());
       },
       409, "企业管理员尚未配置企业模型"},
      {"a task of no project",
       [&] {
         ann->create_team_task({{"project_id", "nope"}, {"title", "x"}});
       },
       404, "找不到该项目"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Reached only when the call was not refused. It records the failure without leaving the
      // loop, so the remaining rows still run.
      ADD_FAILURE() << "no failure";
    } catch (const kivo::core::AccountError& error) {
      EXPECT_EQ(error.status_code(), c.status);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // The context answers everyone signed in; the program reads its `joined`.
  EXPECT_EQ(loner->enterprise_context()["joined"], false);
}

// A model slower than the gateway's wait: the program hears the service's time-out, not a lost connection,
// because the service's default wait ends before the program's wait for the service does.
TEST_F(AccountOrganisationServiceTest, ASlowModelIsTheGatewaysTimeOutNotALostConnection) {
  // Compares the default options, not the running service, whose wait the fixture has cut to one
  // second. If the default wait were as long as the client's, the client could give up first and
  // report a lost connection.
  EXPECT_LT(kivo::account_service::ServiceOptions{}.model_timeout_seconds, kivo::account::REQUEST_TIMEOUT.count());
  kivo::test::FakeProvider provider;
  auto org = service_->service().store().orgs.create("星河科技", AT);
  auto owner = member_of(org.id, "owner_01", "owner");
  owner->save_team_model({{"name", "slow"}, {"base_url", provider.url("/v1")}, {"api_key", KEY}});
  kivo::test::ScriptedResponse slow = kivo::test::ScriptedResponse::json({{"choices", Json::array()}});
  // Five seconds is well past the one-second wait set in adjust, so the gateway gives up before
  // this reply arrives.
  slow.delay = std::chrono::seconds(5);
  provider.enqueue(slow);
  try {
    owner->enterprise_model_chat(Json::array({{{"role", "user"}, {"content", "hi"}}}), Json::array());
    ADD_FAILURE() << "no failure";
  } catch (const kivo::core::AccountError& error) {
    // A status and the service's own text show that the service answered. The failure must also
    // not count as transient, although it is a time-out.
    EXPECT_EQ(error.status_code(), 504);
    EXPECT_EQ(std::string(error.what()), "企业模型响应超时，请稍后再试");
    EXPECT_FALSE(error.transient());
  }
  // The turn that timed out is still recorded in the usage, as one failed request.
  EXPECT_EQ(owner->team_request("/api/team/models/usage")["totals"]["failed_requests"], 1);
}

}  // namespace
