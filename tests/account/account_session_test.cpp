// Sign-in, renewal (also under concurrency), start-up, sign-out, address changes and the data folder.
#include <thread>

#include "account/account_test_support.hpp"
#include "account/read_only_folder.hpp"
#include "core/text.hpp"
#include "support/skip.hpp"

namespace kivo::account::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

// A service with one sign-in whose tokens rotate on every renewal.
class TokenService {
 public:
  FakeResponse handle(const FakeRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.path == "/api/auth/login" || request.path == "/api/auth/register") {
      return json_response(200, answer());
    }
    if (request.path == "/api/auth/refresh") {
      const Json body = request.json();
      if (refresh_status != 200) return json_response(refresh_status, {{"detail", "登录已失效，请重新登录"}});
      if (!body.is_object() || body.value("refresh_token", "") != "ref-" + std::to_string(generation_)) {
        return json_response(401, {{"detail", "refresh token reused"}});
      }
      ++generation_;
      access_ = "acc-" + std::to_string(generation_);
      FakeResponse response = json_response(200, answer());
      response.delay = refresh_delay;
      return response;
    }
    if (request.path == "/api/auth/logout") return json_response(200, Json::object());
    if (request.path == "/api/protected") {
      if (request.header("Authorization") != "Bearer " + access_) {
        FakeResponse response = json_response(401, {{"detail", "Invalid token"}});
        response.delay = rejection_delay;
        return response;
      }
      return json_response(200, {{"ok", true}, {"token", access_}});
    }
    return json_response(404, {{"detail", "Not Found"}});
  }
  // The service stops accepting the current access token (as after its expiry on the server).
  void revoke_access() {
    std::lock_guard<std::mutex> lock(mutex_);
    access_ = "revoked";
  }

  std::optional<long long> expires_in = 900;
  int refresh_status = 200;
  std::chrono::milliseconds refresh_delay{0};
  std::chrono::milliseconds rejection_delay{0};

 private:
  Json answer() { return sign_in_answer(access_, "ref-" + std::to_string(generation_), "u-1", expires_in); }
  std::mutex mutex_;
  int generation_ = 0;
  std::string access_ = "acc-0";
};

class SessionTest : public AccountTest {
 protected:
  TokenService tokens_;
  FakeAccountService service_{[this](const FakeRequest& r) { return tokens_.handle(r); }};

  Json call_protected(AccountClient& client) {
    return client.request("/api/protected", "GET", std::nullopt, client.ensure_access_token());
  }
};

TEST_F(SessionTest, LoginAndRegisterSendTheirBodiesAndSignIn) {
  auto client = client_at(service_.base_url());
  const Json status = client->register_("alice", "long enough pw", "爱丽丝", true, true, false);
  EXPECT_TRUE(status["authenticated"].get<bool>());
  EXPECT_TRUE(status["connected"].get<bool>());
  EXPECT_EQ(status["session_id"], "s-1");
  EXPECT_EQ(status["user"]["id"], "u-1");
  EXPECT_EQ(core::dumps(status.at("connection_error")), "\"\"");
  std::vector<std::string> keys;
  for (const auto& item : status.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"authenticated", "connected", "connection_error", "user", "session_id",
                                            "server_url"}));
  EXPECT_EQ(service_.requests().at(0).body,
            R"({"username": "alice", "password": "long enough pw", "display_name": "爱丽丝", )"
            R"("device_name": "Kivo Windows", "device_id": ")" +
                client->device_id() +
                R"(", )"
                R"("accepted_user_agreement": true, "accepted_privacy_policy": true, )"
                R"("accepted_enterprise_data_notice": false, "legal_version": "5.0-2026-08-01"})");
  EXPECT_EQ(client->user_data_root(), root() / "accounts" / "u-1");
}

// The service recognises a device that signed in before by this identifier, so it must outlive a
// sign-out and a restart, and be too long to guess.
TEST_F(SessionTest, EverySignInCarriesTheSameDeviceIdentifierAcrossSignOutAndRestart) {
  auto first = signed_in_client(service_);
  first->logout();
  auto second = client_at(service_.base_url());
  second->login("alice", "pw");
  second->refresh(true);
  std::vector<std::string> sent;
  for (const FakeRequest& request : service_.requests()) {
    if (request.path != "/api/auth/logout") sent.push_back(core::parse_json(request.body).value("device_id", ""));
  }
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_GE(sent[0].size(), 32u);
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[2], sent[0]);
  EXPECT_EQ(second->device_id(), sent[0]);
}

TEST_F(SessionTest, A401IsFollowedByOneRenewalAndOneRepeat) {
  auto client = signed_in_client(service_);
  tokens_.revoke_access();
  const Json answer = call_protected(*client);
  EXPECT_EQ(answer["token"], "acc-1");
  EXPECT_EQ(service_.count("/api/auth/refresh"), 1);
  EXPECT_EQ(service_.count("/api/protected"), 2);
  const std::vector<FakeRequest> requests = service_.requests();
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer acc-1");
}

TEST_F(SessionTest, A401AfterTheRepeatIsRaised) {
  // Every access token is refused: one renewal, one repeat, then the 401 reaches the caller.
  FakeAccountService refusing([](const FakeRequest& r) {
    if (r.path.rfind("/api/auth/", 0) == 0) return json_response(200, sign_in_answer("acc", "ref"));
    return json_response(401, {{"detail", "Invalid token"}});
  });
  auto client = signed_in_client(refusing);
  expect_account_error([&] { call_protected(*client); }, "Invalid token", 401);
  EXPECT_EQ(refusing.count("/api/auth/refresh"), 1);
  EXPECT_EQ(refusing.count("/api/protected"), 2);
  EXPECT_TRUE(client->authenticated());
  EXPECT_EQ(account_error_body(core::AccountError("x", 401), client->authenticated())["reauth_required"], false);
}

TEST_F(SessionTest, RenewalRefusedWith401ForgetsTheSignIn) {
  auto client = signed_in_client(service_);
  tokens_.revoke_access();
  tokens_.refresh_status = 401;
  expect_account_error([&] { call_protected(*client); }, "登录已失效，请重新登录", 401);
  EXPECT_FALSE(client->authenticated());
  EXPECT_FALSE(client->has_user());
  const Json saved = core::parse_json(read_text(client->state_path()));
  EXPECT_EQ(saved["refresh_token"], "");
  EXPECT_EQ(saved["user"], nullptr);
  EXPECT_EQ(account_error_body(core::AccountError("x", 401), client->authenticated())["reauth_required"], true);
}

TEST_F(SessionTest, ConcurrentExpiryCausesOneRenewal) {
  tokens_.expires_in = 30;  // inside the renewal margin: every caller wants a new token
  auto client = signed_in_client(service_);
  tokens_.expires_in = 900;
  tokens_.refresh_delay = std::chrono::milliseconds(200);
  constexpr int THREADS = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> seen(THREADS);
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      try {
        seen[i] = call_protected(*client)["token"].get<std::string>();
      } catch (const std::exception& e) {
        seen[i] = e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(service_.count("/api/auth/refresh"), 1);
  for (const std::string& token : seen) EXPECT_EQ(token, "acc-1");
}

TEST_F(SessionTest, ConcurrentRejectionsCauseOneRenewal) {
  auto client = signed_in_client(service_);
  tokens_.revoke_access();
  tokens_.rejection_delay = std::chrono::milliseconds(100);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      try {
        ok += call_protected(*client)["ok"] == true ? 1 : 0;
      } catch (const std::exception&) {
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(service_.count("/api/auth/refresh"), 1);
}

TEST_F(SessionTest, LifetimeIsAtLeastOneSecondAndDefaultsTo900) {
  tokens_.expires_in = std::nullopt;
  auto lasting = signed_in_client(service_);
  call_protected(*lasting);
  call_protected(*lasting);
  EXPECT_EQ(service_.count("/api/auth/refresh"), 0);
  EXPECT_TRUE(lasting->status()["connected"].get<bool>());

  tokens_.expires_in = 0;
  auto brief = signed_in_client(service_);
  EXPECT_TRUE(brief->status()["connected"].get<bool>());
  for (int call = 0; call < 2; ++call) {
    const int before = service_.count("/api/auth/refresh");
    call_protected(*brief);
    EXPECT_GT(service_.count("/api/auth/refresh"), before) << "a one-second token is renewed before each call";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(brief->status()["connected"].get<bool>());
  EXPECT_TRUE(brief->status()["authenticated"].get<bool>());
}

TEST_F(SessionTest, RenewalWithoutARefreshTokenAsksForSignIn) {
  auto client = client_at(service_.base_url());
  expect_account_error([&] { client->refresh(); }, "请先登录", 401);
  expect_account_error([&] { client->ensure_access_token(); }, "请先登录", 401);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SessionTest, IncompleteOrUnusableSignInAnswersAreRefused) {
  Json answer;
  FakeAccountService service([&](const FakeRequest&) { return json_response(200, answer); });
  auto client = client_at(service.base_url());
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "账号服务返回的登录信息不完整"},
      {[] {
         Json a = sign_in_answer("a", "r");
         a.erase("refresh_token");
         return a;
       }(),
       "账号服务返回的登录信息不完整"},
      {[] {
         Json a = sign_in_answer("a", "r");
         a["user"] = "alice";
         return a;
       }(),
       "账号服务返回的登录信息不完整"},
      {sign_in_answer("a", "r", "../other"), "账号标识无效"},
      {sign_in_answer("a", "r", ""), "账号标识无效"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(message);
    answer = body;
    expect_account_error([&] { client->login("alice", "pw"); }, message);
    EXPECT_FALSE(client->has_user());
    EXPECT_FALSE(fs::exists(client->state_path()));
  }
}

TEST_F(SessionTest, SignInIsNotSavedWhenTheTokenCannotBeProtected) {
  KIVO_SKIP_ON_WINDOWS("DPAPI protects the token on Windows: no key file to block");
  // A folder where the key file belongs: no master key can be had.
  const fs::path blocked = dir_.path() / "blocked.key";
  fs::create_directories(blocked);
  env_.set("KIVO_SECRET_KEY_FILE", blocked.string());
  auto client = client_at(service_.base_url());
  expect_account_error([&] { client->login("alice", "pw"); }, "无法安全保存登录信息");
  EXPECT_FALSE(fs::exists(client->state_path()));
}

TEST_F(SessionTest, BootstrapOfflineKeepsTheSignInWithTheConnectionError) {
  { signed_in_client(service_); }
  Json state = core::parse_json(read_text(root() / "account.json"));
  state["server_url"] = "http://127.0.0.1:" + std::to_string(closed_port());
  write_text(root() / "account.json", core::dumps_pretty(state));

  auto client = client_at(service_.base_url());
  const Json status = client->bootstrap();
  EXPECT_TRUE(status["authenticated"].get<bool>());
  EXPECT_FALSE(status["connected"].get<bool>());
  EXPECT_EQ(status["connection_error"], "无法连接 Kivo 账号服务器，请检查网络和服务器地址");
  EXPECT_TRUE(client->has_user());
  EXPECT_EQ(client->user_data_root(), root() / "accounts" / "u-1");
  EXPECT_EQ(read_text(root() / "account.json"), core::dumps_pretty(state)) << "the saved sign-in is kept";

  // Signing out and changing the address forget the remembered failure along with the sign-in.
  EXPECT_EQ(client->logout()["connection_error"], "");
  write_text(root() / "account.json", core::dumps_pretty(state));
  auto moved = client_at(service_.base_url());
  EXPECT_NE(moved->bootstrap()["connection_error"], "");
  EXPECT_EQ(moved->set_server_url("https://accounts.example/kivo")["connection_error"], "");
}

TEST_F(SessionTest, BootstrapRenewsASavedSignIn) {
  EXPECT_EQ(client_at(service_.base_url())->bootstrap()["authenticated"], false);
  EXPECT_TRUE(service_.requests().empty()) << "nothing saved, nothing sent";

  { signed_in_client(service_); }
  auto client = client_at(service_.base_url());
  const Json status = client->bootstrap();
  EXPECT_TRUE(status["connected"].get<bool>());
  EXPECT_EQ(status["connection_error"], "");
  EXPECT_EQ(service_.count("/api/auth/refresh"), 1);
  EXPECT_EQ(
      service_.requests().back().body,
      R"({"refresh_token": "ref-0", "device_name": "Kivo Windows", "device_id": ")" + client->device_id() + "\"}");
}

TEST_F(SessionTest, BootstrapForgetsASignInTheServiceRefuses) {
  { signed_in_client(service_); }
  tokens_.refresh_status = 401;
  const Json status = client_at(service_.base_url())->bootstrap();
  EXPECT_FALSE(status["authenticated"].get<bool>());
  EXPECT_EQ(status["user"], nullptr);
  EXPECT_EQ(status["connection_error"], "");
  const Json saved = core::parse_json(read_text(root() / "account.json"));
  EXPECT_EQ(saved["refresh_token"], "");
  EXPECT_EQ(saved["user"], nullptr);
}

TEST_F(SessionTest, BootstrapSurvivesAnAnswerThatIsNotJson) {
  { signed_in_client(service_); }
  FakeAccountService odd([](const FakeRequest&) {
    FakeResponse response;
    response.body = "<html>captive portal</html>";
    response.content_type = "text/html";
    return response;
  });
  Json state = core::parse_json(read_text(root() / "account.json"));
  state["server_url"] = odd.base_url();
  write_text(root() / "account.json", core::dumps_pretty(state));
  auto client = client_at(odd.base_url());
  const Json status = client->bootstrap();
  EXPECT_TRUE(status["authenticated"].get<bool>());
  EXPECT_EQ(status["connection_error"], "账号服务返回了无法识别的内容");
}

TEST_F(SessionTest, LogoutTellsTheServiceAndClearsEverything) {
  auto client = signed_in_client(service_);
  const Json status = client->logout();
  EXPECT_FALSE(status["authenticated"].get<bool>());
  EXPECT_EQ(status["user"], nullptr);
  EXPECT_EQ(status["session_id"], "");
  EXPECT_EQ(status["server_url"], service_.base_url());
  EXPECT_EQ(service_.requests().back().body, R"({"refresh_token": "ref-0"})");
  EXPECT_EQ(client->user_data_root(), root() / "accounts" / "anonymous");
}

TEST_F(SessionTest, LogoutWorksWhenTheServiceIsUnreachable) {
  std::unique_ptr<AccountClient> client;
  {
    FakeAccountService brief([](const FakeRequest&) { return json_response(200, sign_in_answer("a", "r")); });
    client = signed_in_client(brief);
  }
  const Json status = client->logout();
  EXPECT_FALSE(status["authenticated"].get<bool>());
  EXPECT_FALSE(client->has_user());
  const Json saved = core::parse_json(read_text(client->state_path()));
  EXPECT_EQ(saved["refresh_token"], "");
  EXPECT_EQ(saved["session_id"], "");
  EXPECT_EQ(saved["username"], "");
  EXPECT_EQ(saved["user"], nullptr);
}

// A data folder where account.json cannot be replaced: what the client holds must stay what the file
// says, and the answer must say what happened.
TEST_F(SessionTest, ASignInThatCannotBeSavedIsNotKeptAndIsEndedAtTheService) {
  auto client = client_at(service_.base_url());
  kivo::testing::ReadOnlyFolder read_only(root());
  if (!read_only.active()) GTEST_SKIP() << read_only.reason();
  struct Case {
    const char* name;
    std::function<void()> sign_in;
    const char* message_start;
  };
  const Case cases[] = {
      {"login", [&] { client->login("alice", "pw"); }, "登录状态无法保存：[Errno "},
      {"register", [&] { client->register_("alice", "long enough pw", "", true, true); },
       "账号已注册，但登录状态无法保存：[Errno "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int ended_before = service_.count("/api/auth/logout");
    try {
      c.sign_in();
      ADD_FAILURE() << "signed in without saving";
    } catch (const core::AccountError& e) {
      EXPECT_TRUE(core::text::starts_with(e.what(), c.message_start)) << e.what();
      EXPECT_EQ(account_error_status(e), 400);
    }
    EXPECT_FALSE(client->authenticated());
    EXPECT_FALSE(client->has_user());
    EXPECT_EQ(client->user_data_root(), root() / "accounts" / "anonymous");
    EXPECT_FALSE(fs::exists(client->state_path()));
    EXPECT_EQ(service_.count("/api/auth/logout"), ended_before + 1);
    EXPECT_EQ(service_.requests().back().body, R"({"refresh_token": "ref-0"})");
  }
}

TEST_F(SessionTest, ASignOutThatCannotBeSavedKeepsTheSignInEverywhereAndSaysSo) {
  auto client = signed_in_client(service_);
  const std::string saved = read_text(client->state_path());
  {
    kivo::testing::ReadOnlyFolder read_only(root());
    if (!read_only.active()) GTEST_SKIP() << read_only.reason();
    try {
      client->logout();
      ADD_FAILURE() << "signed out without saving";
    } catch (const core::AccountError& e) {
      const std::string message = e.what();
      EXPECT_TRUE(core::text::starts_with(message, "退出登录时无法更新本地账户文件：[Errno ")) << message;
      EXPECT_TRUE(core::text::ends_with(message, "；仍保持登录状态")) << message;
    }
    EXPECT_TRUE(client->authenticated());
    EXPECT_EQ(client->user_data_root(), root() / "accounts" / "u-1");
    EXPECT_EQ(read_text(client->state_path()), saved);
    EXPECT_EQ(service_.count("/api/auth/logout"), 0) << "the token on disk must stay usable";
    EXPECT_EQ(call_protected(*client)["ok"], true);
  }
  EXPECT_FALSE(client->logout()["authenticated"].get<bool>());
  EXPECT_EQ(core::parse_json(read_text(client->state_path()))["refresh_token"], "");
}

// A renewal spends the saved token whether or not the new one can be written: the program keeps working
// on the new one and says that the sign-in will not survive a restart.
TEST_F(SessionTest, StartUpInAReadOnlyFolderRenewsInMemoryAndReportsIt) {
  { signed_in_client(service_); }
  auto client = client_at(service_.base_url());
  kivo::testing::ReadOnlyFolder read_only(root());
  if (!read_only.active()) GTEST_SKIP() << read_only.reason();
  const Json status = client->bootstrap();
  EXPECT_TRUE(status["connected"].get<bool>());
  EXPECT_TRUE(core::text::starts_with(status["connection_error"].get<std::string>(), "登录状态无法保存：[Errno "))
      << status.dump();
  EXPECT_EQ(call_protected(*client)["token"], "acc-1");
}

TEST_F(SessionTest, ServerAddressIsValidatedAndForgetsTheSignIn) {
  const std::pair<const char*, const char*> accepted[] = {
      {"  https://accounts.example/kivo/  ", "https://accounts.example/kivo"},
      {"https://x", "https://x"},
      {"http://localhost:8790", "http://localhost:8790"},
      {"http://localhost", "http://localhost"},
      {"http://127.0.0.1:8790/kivo//", "http://127.0.0.1:8790/kivo"},
      {"http://127.0.0.1/path", "http://127.0.0.1/path"},
      {"http://localhost:8790/kivo?next=a@b", "http://localhost:8790/kivo?next=a@b"},
  };
  for (const auto& [input, stored] : accepted) {
    SCOPED_TRACE(input);
    fs::remove(root() / "account.json");
    auto client = signed_in_client(service_);
    const size_t before = service_.requests().size();
    const Json status = client->set_server_url(input);
    EXPECT_EQ(status["server_url"], stored);
    EXPECT_FALSE(status["authenticated"].get<bool>());
    EXPECT_EQ(status["user"], nullptr);
    EXPECT_EQ(service_.requests().size(), before) << "nothing is sent";
    EXPECT_EQ(core::parse_json(read_text(client->state_path()))["server_url"], stored);
  }
  const char* refused[] = {"http://localhost.example.com", "http://127.0.0.1.nip.io:80", "http://user@localhost:80",
                           "http://example.com", "ftp://localhost", "", "localhost:8790", "http://[::1]:8790",
                           // the loopback name is only user information; the host is another
                           "http://localhost:8790@example.com", "http://127.0.0.1:@example.com/kivo"};
  fs::remove(root() / "account.json");
  auto client = signed_in_client(service_);
  for (const char* input : refused) {
    SCOPED_TRACE(input);
    expect_account_error([&] { client->set_server_url(input); }, "正式服务器必须使用 HTTPS 地址");
    EXPECT_EQ(client->server_url(), service_.base_url());
    EXPECT_TRUE(client->authenticated());
  }
}

TEST_F(SessionTest, DataFolderFollowsTheUserIdRule) {
  const std::pair<Json, const char*> cases[] = {
      {"abc-123", "abc-123"}, {"用户-12", "用户-12"}, {42, "42"},         {"a/b", nullptr},  {"", nullptr},
      {"..", nullptr},        {"a b", nullptr},       {nullptr, nullptr}, {"a\\b", nullptr},
  };
  for (const auto& [id, folder] : cases) {
    SCOPED_TRACE(core::dumps(id));
    write_text(root() / "account.json", core::dumps(Json{{"server_url", "https://a.example"}, {"user", {{"id", id}}}}));
    AccountClient client;
    if (folder) {
      EXPECT_EQ(client.user_data_root(),
                root() / "accounts" / fs::path(std::u8string(reinterpret_cast<const char8_t*>(folder))));
    } else {
      expect_account_error([&] { client.user_data_root(); }, "账号标识无效");
    }
  }
}

TEST(AccountErrorAnswer, MapsStatusesAndFlags) {
  const std::tuple<int, bool, bool, int, bool> cases[] = {
      // status, transient, authenticated → answered status, reauth_required
      {401, false, false, 401, true}, {401, false, true, 401, false}, {403, false, true, 403, false},
      {409, false, true, 409, false}, {429, false, true, 429, false}, {422, false, false, 400, false},
      {503, false, true, 400, false}, {0, true, true, 400, false},
  };
  for (const auto& [status, transient, authenticated, answered, reauth] : cases) {
    SCOPED_TRACE(status);
    const core::AccountError failure("出错了", status, transient);
    EXPECT_EQ(account_error_status(failure), answered);
    const Json body = account_error_body(failure, authenticated);
    EXPECT_EQ(core::dumps(body),
              core::dumps(Json{{"error", "出错了"}, {"reauth_required", reauth}, {"retryable", transient}}));
  }
}

}  // namespace
}  // namespace kivo::account::testing
