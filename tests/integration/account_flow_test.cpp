// The two programs together: register and sign in through kivo against a real kivo-account-server, keep
// the sign-in across restarts, start offline, and sign out offline.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "core/json.hpp"
#include "core/random.hpp"
#include "support/raw_http.hpp"
#include "support/subprocess.hpp"

using kivo::core::Json;
using kivo::testing::Subprocess;
using namespace std::chrono_literals;

namespace {

// A test starts and stops several programs in turn over one temporary folder. The account
// database, the app data and the key file live under root_, so a later kivo finds what an earlier
// one saved. start_service must run before start_kivo, because it fills service_url_, which
// start_kivo passes on.
class AccountFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("kivo-flow-" + kivo::core::new_id());
    std::filesystem::create_directories(root_ / "project");
    std::filesystem::create_directories(root_ / "appdata");
  }
  // This overload throws when the folder cannot be removed, so a removal error shows up as a test
  // failure.
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Port 0 lets the system pick a free port, so the address must be read from the first line of
  // output. The low Argon2 memory setting keeps password hashing quick.
  std::unique_ptr<Subprocess> start_service() {
    auto service = std::make_unique<Subprocess>(
        std::vector<std::string>{kivo::testing::bin_dir() + "/kivo-account-server", "--listen", "127.0.0.1:0", "--db",
                                 (root_ / "accounts.db").string(), "--quiet"},
        std::map<std::string, std::string>{{"KIVO_ARGON2_MEMORY_KIB", "64"}});
    std::string line = service->read_stdout_lines(1, 10s);
    // Without a newline, find gives npos and substr keeps the whole text. An empty line leaves
    // service_url_ empty, which the test asserts against.
    service_url_ = line.substr(0, line.find('\n'));
    return service;
  }

  struct Kivo {
    std::unique_ptr<Subprocess> process;
    uint16_t port = 0;
    std::string token;
  };
  // Finds the port in the startup output, then the token in the page served at "/". A failed step
  // returns early or leaves the token empty instead of throwing, so callers check the token before
  // they use the result.
  Kivo start_kivo() {
    Kivo kivo;
    kivo.process = std::make_unique<Subprocess>(
        std::vector<std::string>{kivo::testing::bin_dir() + "/kivo", "serve", "--port", "0"},
        std::map<std::string, std::string>{{"KIVO_WORKSPACE", (root_ / "project").string()},
                                           {"APPDATA", (root_ / "appdata").string()},
                                           {"KIVO_SECRET_KEY_FILE", (root_ / "master.key").string()},
                                           {"KIVO_ACCOUNT_SERVER", service_url_}});
    std::string out = kivo.process->read_stdout_lines(5, 15s);
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:(\\d+)"))) return kivo;
    kivo.port = static_cast<uint16_t>(std::stoi(match[1]));
    auto index = kivo::testing::http("127.0.0.1", kivo.port, "GET", "/");
    std::smatch token;
    if (std::regex_search(index.body, token, std::regex("name=\"kivo-token\" content=\"([^\"]+)\"")))
      kivo.token = token[1];
    return kivo;
  }
  // A null body is sent as no body. An empty answer is parsed as {}, so that the status can still
  // be stored under "__status"; text that is not JSON throws and fails the test.
  static Json call(const Kivo& kivo, const std::string& method, const std::string& path, const Json& body = nullptr) {
    auto response = kivo::testing::http("127.0.0.1", kivo.port, method, path, {{"X-Kivo-Token", kivo.token}},
                                        body.is_null() ? "" : body.dump());
    Json answer = Json::parse(response.body.empty() ? "{}" : response.body);
    answer["__status"] = response.status;
    return answer;
  }
  // Returns void because ASSERT_EQ needs that. A fatal failure here leaves this helper but not the
  // calling test.
  static void stop(Subprocess& process) {
    process.signal(SIGTERM);
    ASSERT_EQ(process.wait(5s), std::optional<int>(0));
  }

  std::filesystem::path root_;
  std::string service_url_;
};

}  // namespace

// Runs kivo three times over the same folder: to register, to restart with the service up, and to
// start with the service down.
TEST_F(AccountFlowTest, SignInSurvivesRestartsAndWorksOffline) {
  auto service = start_service();
  ASSERT_FALSE(service_url_.empty());
  Kivo kivo = start_kivo();
  ASSERT_FALSE(kivo.token.empty()) << "the web bundle must be built beside kivo";
  // The page token alone is not enough: without a signed-in account the answer is 401.
  EXPECT_EQ(call(kivo, "GET", "/api/status")["__status"], 401);
  Json registered = call(kivo, "POST", "/api/account/register",
                         {{"username", "han_meimei"},
                          {"password", "a-long-password"},
                          {"display_name", "韩梅梅"},
                          {"accepted_user_agreement", true},
                          {"accepted_privacy_policy", true},
                          {"accepted_enterprise_data_notice", true}});
  ASSERT_EQ(registered["__status"], 201) << registered.dump();
  std::string user_id = registered["user"]["id"];
  EXPECT_EQ(call(kivo, "GET", "/api/status")["__status"], 200);
  EXPECT_EQ(call(kivo, "POST", "/api/sessions")["__status"], 201);
  // Local data is kept in a folder named after the id that the service gave at registration.
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "appdata" / "Kivo" / "accounts" / user_id / "sessions"));
  stop(*kivo.process);

  Kivo again = start_kivo();
  Json status = call(again, "GET", "/api/account");
  EXPECT_EQ(status["authenticated"], true);
  EXPECT_EQ(status["connected"], true);
  // The one session is the one created before the restart.
  EXPECT_EQ(call(again, "GET", "/api/sessions")["sessions"].size(), 1u);
  stop(*again.process);

  // The service goes down before the third start, so this kivo has no server to reach from its
  // first moment on.
  stop(*service);
  Kivo offline = start_kivo();
  status = call(offline, "GET", "/api/account");
  EXPECT_EQ(status["authenticated"], true);
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["connection_error"], "无法连接 Kivo 账号服务器，请检查网络和服务器地址");
  EXPECT_EQ(call(offline, "GET", "/api/sessions")["sessions"].size(), 1u);
  Json signed_out = call(offline, "POST", "/api/account/logout");
  EXPECT_EQ(signed_out["__status"], 200);
  EXPECT_EQ(signed_out["authenticated"], false);
  // Signing out takes effect without the server: the sessions listed a moment ago are now refused.
  EXPECT_EQ(call(offline, "GET", "/api/sessions")["__status"], 401);
  stop(*offline.process);
}
