// Sign-in endpoints over real loopback HTTP: registration and its validation answers, login and its
// rate limit, refresh rotation with reuse detection, logout.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "account_service/database.hpp"
#include "account_service/from_address.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "service_fixture.hpp"
#include "support/raw_http.hpp"

namespace kivo::account_service::testing {
namespace {

using core::Json;

// loc/msg pairs of a validation answer, in order.
std::vector<std::pair<std::string, std::string>> problems(const Json& body) {
  // An answer of another shape makes at() throw, which fails the test instead of passing as an
  // empty list.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : body.at("detail")) {
    std::string loc;
    // The parts are joined with dots, so ["body", "password"] becomes "body.password".
    for (const auto& part : item.at("loc")) loc += (loc.empty() ? "" : ".") + part.get<std::string>();
    out.emplace_back(loc, item.at("msg").get<std::string>());
  }
  return out;
}

// Does the work of post() for a chosen client address. The path is sent as given, so callers write
// it in full with /kivo in front.
Answer post_from(const std::string& from, uint16_t port, const std::string& path, const Json& body) {
  kivo::testing::RawResponse response = kivo::testing::post_from_address(from, port, path, body.dump());
  Answer answer;
  answer.status = response.status;
  for (const auto& [name, value] : response.headers) answer.headers.push_back({name, value});
  // A body that is not JSON is kept as a JSON string, so the status can still be checked and the
  // text shows up in failure messages.
  answer.body = core::try_parse_json(response.body).value_or(Json(response.body));
  return answer;
}

using AuthTest = ServiceTest;

TEST_F(AuthTest, RegistrationAnswersASignInAndKeepsOnlyHashes) {
  Json answer = sign_up("alice");
  ASSERT_TRUE(answer.contains("access_token"));
  std::string access = answer["access_token"];
  std::string refresh = answer["refresh_token"];
  EXPECT_GE(access.size(), 43u);
  EXPECT_NE(access, refresh);
  EXPECT_EQ(answer["expires_in"], 900);
  EXPECT_FALSE(answer["session_id"].get<std::string>().empty());

  const Json& user = answer["user"];
  std::string id = user["id"];
  ASSERT_FALSE(id.empty());
  // An id of letters, digits and hyphens can stand in a URL path without escaping.
  EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"), std::string::npos);
  EXPECT_EQ(user["username"], "alice");
  EXPECT_EQ(user["display_name"], "alice");  // an empty display name falls back to the user name
  EXPECT_EQ(user["legal_version"], "5.0-2026-08-01");
  EXPECT_EQ(user["accepted_user_agreement"], true);
  EXPECT_EQ(user["accepted_privacy_policy"], true);
  EXPECT_EQ(user["accepted_enterprise_data_notice"], false);
  EXPECT_TRUE(core::parse_iso(user["created_at"].get<std::string>()).has_value());
  EXPECT_FALSE(user.contains("password_hash"));

  // All three consents are recorded with the version, the declined one as declined.
  Json history = store().users.legal_history(id);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[2]["document"], "enterprise_data_notice");
  EXPECT_EQ(history[2]["accepted"], false);
  EXPECT_EQ(history[0]["legal_version"], "5.0-2026-08-01");

  EXPECT_TRUE(core::text::starts_with(store().users.find_by_id(id)->password_hash, "$argon2id$"));
  // The access token, refresh token and password are searched for in the raw stored bytes, so a
  // copy in an unexpected column would be found too. The last search is the counterpart: the hash
  // of the refresh token must be there, which shows that the bytes searched do include the
  // sign-in's data.
  std::string bytes = database().stored_bytes();
  EXPECT_EQ(bytes.find(access), std::string::npos);
  EXPECT_EQ(bytes.find(refresh), std::string::npos);
  EXPECT_EQ(bytes.find("correct horse 1"), std::string::npos);
  EXPECT_NE(bytes.find(core::sha256_hex(refresh)), std::string::npos);

  EXPECT_EQ(sign_in("alice")["user"]["id"], id);
}

TEST_F(AuthTest, InvalidRegistrationsAnswerFieldProblems) {
  // The expected list is compared as a whole and in order, so an additional problem fails a case
  // just as a missing one does.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // Lengths are tried one step beyond their limits: 9 characters against a minimum of 10, 129
  // against a maximum of 128, 2 against 3 and 65 against 64. A name of three blanks is reported as
  // empty, so blanks are trimmed before the length is measured. A consent of "yes" gives two
  // problems, since it has the wrong type and does not count as agreement either.
  const std::vector<Case> cases = {
      {"short password",
       [](Json& b) { b["password"] = "123456789"; },
       {{"body.password", "String should have at least 10 characters"}}},
      // Nine Chinese characters are 27 bytes but still too short: lengths count characters.
      {"short password in characters",
       [](Json& b) { b["password"] = "密码密码密码密码密"; },
       {{"body.password", "String should have at least 10 characters"}}},
      {"long password",
       [](Json& b) { b["password"] = std::string(129, 'x'); },
       {{"body.password", "密码不能超过 128 位"}}},
      {"missing user name and password",
       [](Json& b) {
         // With two fields gone, both are reported in one answer, the user name first, so a client
         // can mark them all at once.
         b.erase("username");
         b.erase("password");
       },
       {{"body.username", "Field required"}, {"body.password", "Field required"}}},
      {"blank user name",
       [](Json& b) { b["username"] = "   "; },
       {{"body.username", "String should have at least 1 character"}}},
      {"short user name", [](Json& b) { b["username"] = "ab"; }, {{"body.username", "用户名至少需要 3 个字符"}}},
      {"user name with a blank",
       [](Json& b) { b["username"] = "a b c"; },
       {{"body.username", "用户名只能包含字母、数字、下划线、点和连字符"}}},
      {"user name not text", [](Json& b) { b["username"] = 42; }, {{"body.username", "应为文本"}}},
      {"agreement declined",
       [](Json& b) { b["accepted_user_agreement"] = false; },
       {{"body.accepted_user_agreement", "请阅读并同意用户协议"}}},
      {"privacy policy missing",
       [](Json& b) { b.erase("accepted_privacy_policy"); },
       {{"body.accepted_privacy_policy", "请阅读并同意隐私政策"}}},
      {"consent not a boolean",
       [](Json& b) { b["accepted_user_agreement"] = "yes"; },
       {{"body.accepted_user_agreement", "应为 true 或 false"},
        {"body.accepted_user_agreement", "请阅读并同意用户协议"}}},
      {"legal version missing", [](Json& b) { b.erase("legal_version"); }, {{"body.legal_version", "Field required"}}},
      {"display name too long",
       [](Json& b) { b["display_name"] = std::string(65, 'n'); },
       {{"body.display_name", "昵称不能超过 64 个字符"}}},
      // Letters that look alike across alphabets: a Cyrillic "о" among Latin ones, a Greek "α".
      {"Latin with a Cyrillic letter",
       [](Json& b) { b["username"] = "bоb"; },
       {{"body.username", "用户名不能混用拉丁字母、西里尔字母和希腊字母"}}},
      {"Greek with Latin letters",
       [](Json& b) { b["username"] = "αpple"; },
       {{"body.username", "用户名不能混用拉丁字母、西里尔字母和希腊字母"}}},
      {"full-width Latin with a Cyrillic letter",
       [](Json& b) { b["username"] = "ｂоｂ"; },
       {{"body.username", "用户名不能混用拉丁字母、西里尔字母和希腊字母"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json body = registration("bob");
    c.change(body);
    Answer answer = post("/api/auth/register", body);
    ASSERT_EQ(answer.status, 422) << answer.body.dump();
    EXPECT_EQ(problems(answer.body), c.expected);
  }
  // A refused registration must not leave an account behind, whichever rule it broke.
  EXPECT_TRUE(store().users.list().empty());

  // The last argument is sent as the raw body in place of the JSON one. No field can be named for
  // text that does not parse, so loc is just "body".
  Answer not_json = call("POST", "/api/auth/register", nullptr, "", "{not json");
  EXPECT_EQ(not_json.status, 422);
  EXPECT_EQ(problems(not_json.body),
            (std::vector<std::pair<std::string, std::string>>{{"body", "请求内容不是有效的 JSON"}}));
  // This parses as JSON but is an array, which has a message of its own.
  Answer not_object = call("POST", "/api/auth/register", nullptr, "", "[1, 2]");
  EXPECT_EQ(problems(not_object.body),
            (std::vector<std::pair<std::string, std::string>>{{"body", "请求内容必须是 JSON 对象"}}));
}

TEST_F(AuthTest, TakenUserNameIsAConflictWhateverItsCase) {
  sign_up("Alice");
  // The last spelling also has blanks around it, which must be trimmed before the names are
  // compared.
  for (const char* name : {"Alice", "alice", " ALICE "}) {
    Answer answer = post("/api/auth/register", registration(name));
    EXPECT_EQ(answer.status, 409) << name;
    EXPECT_EQ(answer.body["detail"], "用户名已被注册");
  }
  EXPECT_EQ(store().users.list().size(), 1u);
  // Signing in finds the account under any spelling, but the answer shows the name as it was
  // registered.
  EXPECT_EQ(sign_in("aLiCe")["user"]["username"], "Alice");
}

TEST_F(AuthTest, NamesAreOneNameUnderCompatibilityFoldingAndKeepTheirRegisteredForm) {
  sign_up("bob");
  for (const char* name : {"ｂｏｂ", "ＢＯＢ", "𝐛𝐨𝐛"}) {  // full width, and mathematical bold
    Answer answer = post("/api/auth/register", registration(name));
    EXPECT_EQ(answer.status, 409) << name << " " << answer.body.dump();
  }
  // The login looks names up under the same folding as the registration; otherwise a name refused
  // as taken could not be used to sign in.
  EXPECT_EQ(sign_in("ＢＯＢ")["user"]["username"], "bob");
  // Han, kana or Hangul beside Latin letters and digits is an ordinary name, and so is one alphabet alone.
  for (const char* name : {"张san", "やまだtaro", "김min2", "Ιωάννης", "Иван"}) {
    EXPECT_EQ(post("/api/auth/register", registration(name)).status, 201) << name;
  }
  // Case folding reaches beyond ASCII: the small Greek iota finds the name registered with a
  // capital one.
  EXPECT_EQ(sign_in("ιωάννης")["user"]["username"], "Ιωάννης");
  // Bob and the five names of the second loop make six; the three look-alike spellings added
  // nothing.
  EXPECT_EQ(store().users.list().size(), 6u);
}

TEST_F(AuthTest, BadCredentialsAnswer401WithOneMessage) {
  sign_up("carol");
  Answer wrong = post("/api/auth/login", {{"username", "carol"}, {"password", "wrong password"}});
  Answer unknown = post("/api/auth/login", {{"username", "nobody"}, {"password", "wrong password"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.body["detail"], "用户名或密码错误");
  // The two bodies are compared whole, because any difference would tell a caller which user names
  // exist.
  EXPECT_EQ(unknown.body, wrong.body);
  Answer missing = post("/api/auth/login", Json::object());
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(problems(missing.body).size(), 2u);
}

TEST_F(AuthTest, TooManyFailedLoginsAreRefusedForThatNameUntilTheWindowPasses) {
  sign_up("dave");
  sign_up("erin");
  auto attempt = [&](const std::string& user, const std::string& password) {
    return post("/api/auth/login", {{"username", user}, {"password", password}}).status;
  };
  // A success in between clears the count.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("dave", "wrong password"), 401);
  EXPECT_EQ(attempt("dave", "correct horse 1"), 200);
  // This shows that the success cleared the count: had the four earlier failures stayed, the first
  // try here would be the fifth and the second would already get 429.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("dave", "wrong password"), 401);

  // The right password is refused too, so the limit applies whatever the password is. The
  // upper-case spelling shares the count of "dave"; otherwise changing the case would give a fresh
  // set of tries.
  Answer limited = post("/api/auth/login", {{"username", "DAVE"}, {"password", "correct horse 1"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["detail"], "登录失败次数过多，请 15 分钟后再试");
  EXPECT_EQ(limited.header("Retry-After"), "900");
  EXPECT_EQ(attempt("erin", "correct horse 1"), 200);  // other names from the same address are not affected

  // At 600 of the 900 seconds the name is still refused. That refused try does not start the
  // window again, since 600 + 301 = 901 seconds are enough for the next one to succeed.
  advance(600);
  EXPECT_EQ(attempt("dave", "correct horse 1"), 429);
  advance(301);
  EXPECT_EQ(attempt("dave", "correct horse 1"), 200);
}

// Wrong passwords for one account from many addresses, each staying under the per-address limit.
TEST_F(AuthTest, FailuresFromManyAddressesSlowThenLockTheAccountButNotTheOwnersKnownDevice) {
  // Registering with this device id makes the device known to the account, which is what later
  // lets it sign in while the account is slowed or locked.
  const std::string device = "owner-laptop-0123456789";
  Json signup = registration("yuri");
  signup["device_id"] = device;
  ASSERT_EQ(post("/api/auth/register", signup).status, 201);
  // This port belongs to the service running now. After the restart below the port is read from
  // host() again, and attempt(), which captures this one, is no longer used.
  const uint16_t port = host().port();
  int next_address = 2;
  auto address = [&] { return "127.0.0." + std::to_string(next_address++); };
  auto attempt = [&](const std::string& from, const std::string& password, const std::string& device_id = "") {
    Json body = {{"username", "yuri"}, {"password", password}, {"device_name", "Kivo Windows"}};
    // The device id is left out unless given, so most tries look like a client the account does
    // not know.
    if (!device_id.empty()) body["device_id"] = device_id;
    return post_from(from, port, "/kivo/api/auth/login", body);
  };

  // 38 addresses, five wrong passwords each: after ten failures every further try is slowed.
  int unauthorized = 0;
  int slowed = 0;
  for (int a = 0; a < 38; ++a) {
    const std::string from = address();
    for (int i = 0; i < 5; ++i) {
      Answer answer = attempt(from, "wrong password");
      if (answer.status == 401) ++unauthorized;
      if (answer.status == 429 && answer.body["detail"] == "该账号登录失败次数过多，请 2 秒后再试" &&
          answer.header("Retry-After") == "2") {
        ++slowed;
      }
    }
  }
  EXPECT_EQ(unauthorized, 10);
  EXPECT_EQ(slowed, 180);
  // The right password alone does not get past the slowing, but together with the known device id
  // it does. That success does not clear the failures for everyone else: the next loop still
  // starts with a 429 at ten failures.
  EXPECT_EQ(attempt(address(), "correct horse 1").status, 429);
  EXPECT_EQ(attempt(address(), "correct horse 1", device).status, 200);

  // Each further failure, once its wait is over, doubles the wait; the twentieth locks the account.
  for (int failures = 10; failures < 20; ++failures) {
    // This try comes too early and only serves to read the current wait. It adds no failure, so
    // each round adds exactly one and ten rounds lead from 10 to 20.
    Answer early = attempt(address(), "wrong password");
    ASSERT_EQ(early.status, 429) << failures;
    // Waiting exactly as long as Retry-After says must be enough for the next password to be
    // judged again.
    advance(std::stod(early.header("Retry-After")));
    ASSERT_EQ(attempt(address(), "wrong password").status, 401) << failures;
  }
  Answer locked = attempt(address(), "correct horse 1");
  EXPECT_EQ(locked.status, 429);
  EXPECT_TRUE(core::text::contains(locked.body["detail"].get<std::string>(), "已暂时锁定")) << locked.body.dump();
  // Until the first failures are an hour old: 1110 s of waits have passed since.
  const double lock_seconds = std::stod(locked.header("Retry-After"));
  // The first failures happened before the clock was moved, so 3600 - 1110 = 2490 seconds remain.
  // The eight waits from 2 to 256 seconds add up to 510, which leaves 600 for the last two, so the
  // doubling does not go on to 512 and 1024.
  EXPECT_EQ(lock_seconds, 3600 - 1110);
  // An id the account has not seen is no help, while the owner's own device gets in even during
  // the lock.
  EXPECT_EQ(attempt(address(), "correct horse 1", "someone-elses-device-000").status, 429);
  EXPECT_EQ(attempt(address(), "correct horse 1", device).status, 200);

  // The counts are in the database: a restarted service still knows them.
  start_service({});
  EXPECT_EQ(post_from(address(), host().port(), "/kivo/api/auth/login",
                      {{"username", "yuri"}, {"password", "correct horse 1"}})
                .status,
            429);
  // Moving on by the announced 2490 seconds completes the hour since the first failures, and the
  // same sign-in without a device id succeeds.
  advance(lock_seconds);
  EXPECT_EQ(post_from(address(), host().port(), "/kivo/api/auth/login",
                      {{"username", "yuri"}, {"password", "correct horse 1"}})
                .status,
            200);
}

TEST_F(AuthTest, RefreshRotatesAndAReusedTokenEndsTheSession) {
  Json first = sign_up("frank");
  Json other_device = sign_in("frank");

  // A refresh replaces both tokens but continues the same session, so the device keeps its entry
  // in the list.
  Answer second =
      post("/api/auth/refresh", {{"refresh_token", first["refresh_token"]}, {"device_name", "Kivo Windows"}});
  ASSERT_EQ(second.status, 200) << second.body.dump();
  EXPECT_NE(second.body["refresh_token"], first["refresh_token"]);
  EXPECT_NE(second.body["access_token"], first["access_token"]);
  EXPECT_EQ(second.body["session_id"], first["session_id"]);
  EXPECT_EQ(second.body["user"]["id"], first["user"]["id"]);

  // After this second rotation the first token is two steps old, so the reuse below must be
  // recognised for any earlier token of the chain and not just for the latest one replaced.
  Answer third = post("/api/auth/refresh", {{"refresh_token", second.body["refresh_token"]}});
  ASSERT_EQ(third.status, 200);

  // The first token again: someone else holds a copy, so the whole chain stops working.
  Answer reused = post("/api/auth/refresh", {{"refresh_token", first["refresh_token"]}});
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.body["detail"], "登录已失效，请重新登录");
  // The newest refresh token and its access token were never misused themselves, but they belong
  // to the same session and end with it.
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", third.body["refresh_token"]}}).status, 401);
  EXPECT_EQ(call("GET", "/api/account/devices", nullptr, third.body["access_token"]).status, 401);
  EXPECT_FALSE(store().sessions.is_active(first["session_id"]));

  // The other device's sign-in is untouched.
  EXPECT_EQ(call("GET", "/api/account/devices", nullptr, other_device["access_token"]).status, 200);
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", other_device["refresh_token"]}}).status, 200);
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", "made-up"}}).status, 401);
}

TEST_F(AuthTest, ConcurrentUseOfOneRefreshTokenLetsAtMostOneThrough) {
  Json answer = sign_up("ivy");
  // Each thread writes only the slot of its own index and the vectors keep their size, so no lock
  // is needed; the results are read after the join.
  std::vector<int> statuses(6, 0);
  std::vector<std::string> new_tokens(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      Answer a = post("/api/auth/refresh", {{"refresh_token", answer["refresh_token"]}});
      statuses[i] = a.status;
      if (a.status == 200) new_tokens[i] = a.body["refresh_token"];
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one exchange wins and the other five find the token already rotated. Two successes
  // would mean that checking and replacing a token are not one step.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 5);
  // The losers presented a rotated token, so the winner's new token is dead as well.
  for (const auto& token : new_tokens) {
    if (!token.empty()) {
      EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", token}}).status, 401);
    }
  }
}

TEST_F(AuthTest, ConcurrentRegistrationsOfOneNameCreateOneAccount) {
  std::vector<int> statuses(5, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < statuses.size(); ++i) {
    // Even indexes send "jack" and odd ones "Jack", three against two, so the race is also one
    // between spellings of the same name.
    threads.emplace_back(
        [&, i] { statuses[i] = post("/api/auth/register", registration(i % 2 ? "Jack" : "jack")).status; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 4);
  // The answers alone could hide a duplicate row, so the stored accounts are counted as well.
  EXPECT_EQ(store().users.list().size(), 1u);
}

TEST_F(AuthTest, DisabledAccountCannotSignInOrRenew) {
  Json answer = sign_up("kim");
  // The account is disabled directly in the store after signing in, so the tokens tried below were
  // valid when they were issued.
  store().users.set_disabled(answer["user"]["id"], true);
  Answer login = post("/api/auth/login", {{"username", "kim"}, {"password", "correct horse 1"}});
  // Only a caller with the right password learns that the account is disabled; the next check
  // covers the other case.
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(login.body["detail"], "账号已停用，请联系管理员");
  // A wrong password still answers as any wrong password does.
  EXPECT_EQ(post("/api/auth/login", {{"username", "kim"}, {"password", "wrong password"}}).status, 401);
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", answer["refresh_token"]}}).status, 401);
  EXPECT_EQ(call("GET", "/api/account/devices", nullptr, answer["access_token"]).status, 401);
}

TEST_F(AuthTest, TokensExpire) {
  Json answer = sign_up("grace");
  std::string access = answer["access_token"];
  // The access token lasts 900 seconds: it works at 899 and is expired at 901. Using it at 899
  // does not prolong it.
  advance(899);
  EXPECT_EQ(call("GET", "/api/account/devices", nullptr, access).status, 200);
  advance(2);
  Answer expired = call("GET", "/api/account/devices", nullptr, access);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.header("WWW-Authenticate"), "Bearer");
  // The refresh token outlives the access token, so an expired access token does not force a new
  // sign-in.
  Answer renewed = post("/api/auth/refresh", {{"refresh_token", answer["refresh_token"]}});
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(call("GET", "/api/account/devices", nullptr, renewed.body["access_token"]).status, 200);

  advance(31.0 * 24 * 3600);  // beyond the refresh token's lifetime
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", renewed.body["refresh_token"]}}).status, 401);
}

TEST_F(AuthTest, LogoutEndsTheSignInAndIsIdempotent) {
  Json answer = sign_up("heidi");
  Answer out = post("/api/auth/logout", {{"refresh_token", answer["refresh_token"]}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body["ended"], true);
  EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", answer["refresh_token"]}}).status, 401);
  EXPECT_EQ(call("GET", "/api/account/devices", nullptr, answer["access_token"]).status, 401);
  // A client that missed the first answer can repeat the logout without an error; ended tells
  // whether this call was the one that closed the session.
  Answer again = post("/api/auth/logout", {{"refresh_token", answer["refresh_token"]}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body["ended"], false);
}

TEST_F(AuthTest, FrameAnswersUnknownRoutesMethodsAndMissingTokens) {
  // Whether the ".." is resolved by the client or reaches the service, the path must not arrive at
  // the login route.
  EXPECT_EQ(call("POST", "/../api/auth/login", Json::object()).status, 404);
  Answer missing = call("GET", "/api/account/devices");
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(missing.body["detail"], "请先登录");
  EXPECT_EQ(call("GET", "/api/account/devices", nullptr, "garbage").status, 401);
  // The path exists but takes another method, which is told apart from a path that does not exist
  // at all.
  Answer wrong_method = call("GET", "/api/auth/login");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.body["detail"], "不支持该请求方法");
  Answer unknown = call("GET", "/api/nothing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["detail"], "接口不存在");

  // Routes live only under the base path.
  core::HttpRequest outside;
  // The request is put together by hand so that its URL has no /kivo in front.
  outside.method = "POST";
  outside.url = "http://127.0.0.1:" + std::to_string(host().port()) + "/api/auth/login";
  outside.body = "{}";
  EXPECT_EQ(core::http_request(outside).status, 404);

  core::HttpRequest big;
  big.method = "POST";
  big.url = host().base_url() + "/api/auth/login";
  // This is 2 MiB of blanks. It is refused for its size with 413 and not as invalid JSON, which
  // would be 422.
  big.body = std::string(2 << 20, ' ');
  EXPECT_EQ(core::http_request(big).status, 413);
}

// The refusal comes before the body is read; a client still sending the body must not be reset, or it
// loses the answer (curl reports a broken pipe instead of the 413).
TEST_F(AuthTest, ARefusedLargeBodyIsReadAwaySoTheClientGetsItsAnswer) {
  // The 8 MiB are announced in Content-Length first, and only the head is sent, so the service can
  // refuse on that number alone.
  const size_t declared = 8u << 20;
  const kivo::testing::SocketHandle fd = kivo::testing::connect_to("127.0.0.1", host().port());
  const auto started = std::chrono::steady_clock::now();
  const std::string head =
      "POST /kivo/api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(declared) + "\r\n\r\n";
  ASSERT_EQ(kivo::testing::send_some(fd, head.data(), head.size()), static_cast<long>(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answer is out, the server is closing
  // The body goes out in pieces of 64 KiB, 128 of them for 8 MiB, so a reset is noticed at the
  // piece where it happens.
  const std::string chunk(64 << 10, ' ');
  size_t sent = 0;
  bool reset = false;
  while (sent < declared) {
    const long n = kivo::testing::send_some(fd, chunk.data(), std::min(chunk.size(), declared - sent));
    // No progress is taken as a reset by the server. The loop ends, but the answer is still read
    // below.
    if (n <= 0) {
      reset = true;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[4096];
  // Reads until the server closes or the connection fails, since the answer may arrive in several
  // pieces.
  for (long n; (n = kivo::testing::receive_some(fd, buffer, sizeof buffer)) > 0;)
    raw.append(buffer, static_cast<size_t>(n));
  // The socket is closed before the skip and the checks, so leaving the test early does not keep
  // it open.
  kivo::testing::close_socket(fd);
  // The server reads away for two seconds: a sender slower than that (a loaded machine, Wine's sockets)
  // is reset as it should be, and the case says nothing then.
  if (reset && std::chrono::steady_clock::now() - started >= std::chrono::seconds(2))
    GTEST_SKIP() << "the body took longer to send than the server reads away (" << sent << " bytes sent)";
  EXPECT_FALSE(reset) << "reset after " << sent << " bytes";
  EXPECT_EQ(kivo::testing::parse_response(raw).status, 413);
}

}  // namespace
}  // namespace kivo::account_service::testing
