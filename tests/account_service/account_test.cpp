// Endpoints of a signed-in account over real loopback HTTP: devices and their revocation, key-binding
// storage, legal acceptance.
#include "core/hash.hpp"
#include "service_fixture.hpp"

namespace kivo::account_service::testing {
namespace {

using core::Json;

// The helpers take the whole answer of a sign-up or sign-in, so a test holds one value per device
// and reads its tokens and session_id from that.
class AccountTest : public ServiceTest {
 protected:
  Answer devices(const Json& sign_in_answer) {
    return call("GET", "/api/account/devices", nullptr, sign_in_answer["access_token"]);
  }
  // Listing the devices needs an accepted access token, so status 200 shows that this sign-in
  // still stands.
  bool works(const Json& sign_in_answer) { return devices(sign_in_answer).status == 200; }
};

TEST_F(AccountTest, DevicesListEverySignInWithNamesAndTimes) {
  Json home = sign_up("ivan");
  // Ten seconds apart, the two sign-ins get different created_at values, which the strict
  // comparison below needs.
  advance(10);
  Json office = sign_in("ivan", "correct horse 1", "办公室电脑");
  Json stranger = sign_up("judy");

  Answer list = devices(home);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["items"].size(), 2u);
  EXPECT_EQ(list.body["count"], 2);
  std::map<std::string, Json> by_id;
  // Keyed by session id, so the checks do not depend on the order of the items.
  for (const auto& item : list.body["items"]) by_id[item["session_id"]] = item;
  ASSERT_TRUE(by_id.count(home["session_id"]));
  ASSERT_TRUE(by_id.count(office["session_id"]));
  EXPECT_EQ(by_id[home["session_id"]]["device_name"], "Kivo Windows");
  EXPECT_EQ(by_id[home["session_id"]]["current"], true);
  EXPECT_EQ(by_id[office["session_id"]]["device_name"], "办公室电脑");
  EXPECT_EQ(by_id[office["session_id"]]["current"], false);
  // Comparing the times as text gives time order because ISO times of one format and zone sort
  // that way.
  EXPECT_LT(by_id[home["session_id"]]["created_at"].get<std::string>(),
            by_id[office["session_id"]]["created_at"].get<std::string>());
  EXPECT_FALSE(by_id.count(stranger["session_id"]));

  // Last seen follows use of the session.
  std::string before = by_id[home["session_id"]]["last_seen_at"];
  advance(120);
  // Home makes a request after the 120 seconds and office then reads the list, so a newer time on
  // home's item comes from home's own request and not from the one that reads it.
  devices(home);
  Answer later = devices(office);
  for (const auto& item : later.body["items"]) {
    if (item["session_id"] == home["session_id"]) {
      EXPECT_GT(item["last_seen_at"].get<std::string>(), before);
    }
  }
}

TEST_F(AccountTest, RevokingADeviceEndsOnlyThatSignIn) {
  Json home = sign_up("kate");
  Json office = sign_in("kate");
  Json stranger = sign_up("leo");

  // Another user's session cannot be named, and an unknown one is not found.
  Answer foreign = call("DELETE", "/api/account/devices/" + stranger["session_id"].get<std::string>(), nullptr,
                        home["access_token"]);
  // Answering 404 rather than 403 does not tell the caller that the id belongs to somebody else's
  // session.
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.body["detail"], "设备不存在或已退出登录");
  EXPECT_TRUE(works(stranger));

  Answer revoked =
      call("DELETE", "/api/account/devices/" + office["session_id"].get<std::string>(), nullptr, home["access_token"]);
  ASSERT_EQ(revoked.status, 200) << revoked.body.dump();
  EXPECT_EQ(revoked.body["revoked_session_id"], office["session_id"]);
  // The items are those left after the revocation: two sign-ins less one.
  EXPECT_EQ(revoked.body["items"].size(), 1u);
  EXPECT_FALSE(works(office));
  // The refresh token has to end together with the access token, or the revoked device could renew
  // its sign-in.
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", office["refresh_token"]}}).status, 401);
  EXPECT_TRUE(works(home));

  // Naming the current session signs this device out as well.
  Answer self =
      call("DELETE", "/api/account/devices/" + home["session_id"].get<std::string>(), nullptr, home["access_token"]);
  EXPECT_EQ(self.status, 200);
  // The request itself is still answered, since its token was valid on arrival; the next use of
  // that token is refused.
  EXPECT_EQ(self.body["current_revoked"], true);
  EXPECT_FALSE(works(home));
}

TEST_F(AccountTest, RevokeOthersKeepsTheCallersOwnSession) {
  Json a = sign_up("mallory");
  Json b = sign_in("mallory");
  Json c = sign_in("mallory");
  // The body names another session as "current"; the token decides which one stays.
  Answer answer =
      post("/api/account/devices/revoke-others", {{"current_session_id", b["session_id"]}}, a["access_token"]);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  // Of mallory's three sign-ins only the one whose token made the call is kept, hence 2.
  EXPECT_EQ(answer.body["revoked"], 2);
  EXPECT_EQ(answer.body["current_session_id"], a["session_id"]);
  ASSERT_EQ(answer.body["items"].size(), 1u);
  EXPECT_EQ(answer.body["items"][0]["session_id"], a["session_id"]);
  EXPECT_TRUE(works(a));
  EXPECT_FALSE(works(b));
  EXPECT_FALSE(works(c));
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", c["refresh_token"]}}).status, 401);
}

TEST_F(AccountTest, KeyBindingsAreStoredPerProviderModelAndKey) {
  Json me = sign_up("nina");
  std::string user_id = me["user"]["id"];
  std::string api_key = "sk-secret-abc";
  // The key itself is not part of the report, only its SHA-256 in hex and its last four
  // characters: "sk-secret-abc" ends in "-abc".
  Json report = {{"provider_id", "deepseek"},
                 {"model", "deepseek-chat"},
                 {"key_fingerprint", core::sha256_hex(api_key)},
                 {"key_last4", "-abc"}};
  Answer first = call("PUT", "/api/account/key-bindings", report, me["access_token"]);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["binding"]["key_last4"], "-abc");

  // The same provider, model and key reported again update the stored binding: updated_at moves on
  // by the 30 seconds while first_reported_at stays, which is what the strict comparison further
  // down relies on.
  advance(30);
  Answer again = call("PUT", "/api/account/key-bindings", report, me["access_token"]);
  ASSERT_EQ(again.status, 200);
  // Another model with the same key is a binding of its own, so three accepted reports leave two
  // bindings.
  report["model"] = "deepseek-reasoner";
  ASSERT_EQ(call("PUT", "/api/account/key-bindings", report, me["access_token"]).status, 200);

  auto stored = store().key_bindings.for_user(user_id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].model, "deepseek-reasoner");
  EXPECT_EQ(stored[1].model, "deepseek-chat");
  EXPECT_EQ(stored[1].key_fingerprint, core::sha256_hex(api_key));
  EXPECT_EQ(stored[1].session_id, me["session_id"]);
  EXPECT_LT(stored[1].first_reported_at, stored[1].updated_at);
  EXPECT_TRUE(store().key_bindings.for_user(sign_up("oscar")["user"]["id"]).empty());

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* field;
  };
  // Each case breaks one rule of a report that is otherwise accepted. The 64 letters 'A' have the
  // right length and are hex digits, so only their case is wrong; the 63 letters 'a' are wrong
  // only in length.
  const std::vector<Case> cases = {
      {"upper-case fingerprint", [&](Json& b) { b["key_fingerprint"] = std::string(64, 'A'); }, "key_fingerprint"},
      {"short fingerprint", [&](Json& b) { b["key_fingerprint"] = std::string(63, 'a'); }, "key_fingerprint"},
      {"five last characters", [](Json& b) { b["key_last4"] = "abcde"; }, "key_last4"},
      {"no provider", [](Json& b) { b.erase("provider_id"); }, "provider_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a fresh copy, so one broken field does not carry over into the next case.
    Json body = report;
    c.change(body);
    Answer answer = call("PUT", "/api/account/key-bindings", body, me["access_token"]);
    ASSERT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body["detail"][0]["loc"][1], c.field);
  }
  EXPECT_EQ(call("PUT", "/api/account/key-bindings", report).status, 401);
  // A three-character key is reported whole.
  Json shorter = report;
  // The key "abc" has no fourth character, so key_last4 has an upper bound of four and not a fixed
  // length.
  shorter["key_fingerprint"] = core::sha256_hex("abc");
  shorter["key_last4"] = "abc";
  EXPECT_EQ(call("PUT", "/api/account/key-bindings", shorter, me["access_token"]).status, 200);
}

TEST_F(AccountTest, LegalAcceptanceAnswersTheUpdatedUserRecord) {
  Json me = sign_up("peggy");
  EXPECT_EQ(me["user"]["accepted_enterprise_data_notice"], false);
  // A minute later, the new acceptance time is strictly greater than the one recorded at sign-up.
  advance(60);
  Json acceptance = {{"accepted_user_agreement", true},
                     {"accepted_privacy_policy", true},
                     {"accepted_enterprise_data_notice", true},
                     {"legal_version", "5.1-2027-01-01"}};
  Answer answer = post("/api/account/legal/accept", acceptance, me["access_token"]);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["id"], me["user"]["id"]);
  EXPECT_EQ(answer.body["username"], "peggy");
  EXPECT_EQ(answer.body["legal_version"], "5.1-2027-01-01");
  EXPECT_EQ(answer.body["accepted_enterprise_data_notice"], true);
  EXPECT_GT(answer.body["user_agreement_accepted_at"].get<std::string>(),
            me["user"]["user_agreement_accepted_at"].get<std::string>());
  // Sign-up recorded three consents and this acceptance adds three more without replacing them: 3
  // + 3 = 6.
  EXPECT_EQ(store().users.legal_history(me["user"]["id"]).size(), 6u);

  acceptance["accepted_privacy_policy"] = false;
  Answer refused = post("/api/account/legal/accept", acceptance, me["access_token"]);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body["detail"][0]["msg"], "请阅读并同意隐私政策");
  // The body still declines the privacy policy, yet the answer is 401 and not 422: the missing
  // token is noticed before the body's content is judged.
  EXPECT_EQ(post("/api/account/legal/accept", acceptance).status, 401);
}

}  // namespace
}  // namespace kivo::account_service::testing
