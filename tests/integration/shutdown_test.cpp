// Ctrl+C while `kivo serve` is busy: a chat and a scheduled run both waiting for a model that holds its
// answer. The program stops at once and cleanly (exit code 0, nothing on stderr: in the sanitizer builds
// a report would land there), and the late answers reach nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "core/json.hpp"
#include "core/random.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"
#include "support/subprocess.hpp"

using kivo::core::Json;
using kivo::testing::Subprocess;
using namespace std::chrono_literals;

namespace {

// Stops the program while two pieces of work depend on an answer that the test itself holds back.
// The fake provider's handler blocks on held_, so the chat occupies the provider and the scheduled
// run queues behind it until the event is set. The test first starts the account service and the
// program, takes port_ and token_ from the program's output and page, and then sends its set-up
// calls through post(). Only when both pieces of work are seen to be under way does it send the
// signal.
class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("kivo-shutdown-" + kivo::core::new_id());
    std::filesystem::create_directories(root_ / "project");
    std::filesystem::create_directories(root_ / "appdata");
    provider_.set_handler([this](const kivo::test::RecordedRequest&) {
      // The limit ends the wait even if nobody sets the event; it is far longer than the 10 s the
      // program gets to stop.
      held_.wait_for(60s);
      return kivo::test::ScriptedResponse::json(
          {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "迟到的回答"}}}}})}});
    });
  }
  void TearDown() override {
    // A test that failed early has not released the handler, which would otherwise stay blocked
    // for the rest of its 60 s.
    held_.set();
    std::filesystem::remove_all(root_);
  }

  // Needs port_ and token_ to be filled in. It uses EXPECT because the fatal ASSERT macros cannot
  // be used in a function that returns a value; an empty answer is read as an empty object.
  Json post(const std::string& path, const Json& body) {
    auto response = kivo::testing::send_raw("127.0.0.1", port_, kivo::testing::json_post(path, token_, body));
    EXPECT_LT(response.status, 300) << path << " " << response.body;
    return Json::parse(response.body.empty() ? "{}" : response.body);
  }

  std::filesystem::path root_;
  kivo::test::FakeProvider provider_;
  kivo::core::Event held_;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace

TEST_F(ShutdownTest, CtrlCDuringAChatAndAScheduledRunStopsCleanly) {
  Subprocess service({kivo::testing::bin_dir() + "/kivo-account-server", "--listen", "127.0.0.1:0", "--db",
                      (root_ / "accounts.db").string(), "--quiet"},
                     {{"KIVO_ARGON2_MEMORY_KIB", "64"}});
  std::string service_line = service.read_stdout_lines(1, 15s);
  // The service chose its own port, so its address is taken from the first line it prints.
  std::string service_url = service_line.substr(0, service_line.find('\n'));
  ASSERT_FALSE(service_url.empty()) << service.stderr_text();

  Subprocess kivo({kivo::testing::bin_dir() + "/kivo", "serve", "--port", "0"},
                  {{"KIVO_WORKSPACE", (root_ / "project").string()},
                   {"APPDATA", (root_ / "appdata").string()},
                   {"KIVO_SECRET_KEY_FILE", (root_ / "master.key").string()},
                   {"KIVO_ACCOUNT_SERVER", service_url}});
  std::string out = kivo.read_stdout_lines(5, 15s);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:(\\d+)"))) << out << kivo.stderr_text();
  port_ = static_cast<uint16_t>(std::stoi(match[1]));
  // The page embeds the token that the later POST requests must carry.
  auto index = kivo::testing::http("127.0.0.1", port_, "GET", "/");
  ASSERT_TRUE(std::regex_search(index.body, match, std::regex("name=\"kivo-token\" content=\"([^\"]+)\"")))
      << "the web bundle must be built beside kivo";
  token_ = match[1];

  Json user = post("/api/account/register", {{"username", "ctrl_c"},
                                             {"password", "a-long-password"},
                                             {"display_name", "韩梅梅"},
                                             {"accepted_user_agreement", true},
                                             {"accepted_privacy_policy", true},
                                             {"accepted_enterprise_data_notice", true}});
  post(
      "/api/settings",
      {{"provider_id", "openai"}, {"base_url", provider_.url("/v1")}, {"model", "fake-model"}, {"api_key", "sk-fake"}});
  post("/api/skills/install", {{"id", "scheduled-tasks"}, {"granted_permissions", {"schedule.run"}}});
  // A start time one minute in the past makes the task due at the scheduler's next look.
  post("/api/schedules", {{"name", "日报"},
                          {"prompt", "整理今天的工作"},
                          {"repeat", "none"},
                          {"next_run_at", kivo::core::format_iso(std::chrono::system_clock::now() - 1min, 0)}});
  std::string session_id = post("/api/sessions", Json::object())["id"];
  // Reading the stream blocks until it ends, so it runs on a thread of its own; its 90 s limit
  // outlasts the handler's 60 s.
  auto chat = std::async(std::launch::async, [&] {
    return kivo::testing::read_event_stream(
        "127.0.0.1", port_,
        kivo::testing::json_post("/api/chat", token_, {{"session_id", session_id}, {"message", "你好"}}), {}, 90000);
  });

  // The chat asks at once; the scheduler looks for due tasks every 20 seconds, and its request waits
  // behind the chat's (the provider answers one connection at a time).
  auto schedules = root_ / "appdata" / "Kivo" / "accounts" / user["user"]["id"].get<std::string>() / "schedules.json";
  auto scheduled_running = [&] {
    std::error_code ec;
    if (!std::filesystem::exists(schedules, ec)) return false;
    // The program may be writing the file at this moment. With exceptions off, a partial text
    // gives a discarded value, which is not an array, and the loop simply asks again.
    Json stored = Json::parse(kivo::platform::files::read_all(schedules), nullptr, false);
    return stored.is_array() && stored.size() == 1 && stored[0].value("last_status", "") == "running";
  };
  // 2000 rounds of 20 ms give at least 40 s, two of the scheduler's 20-second intervals.
  for (int i = 0; i < 2000 && !(provider_.request_count() == 1 && scheduled_running()); ++i)
    std::this_thread::sleep_for(20ms);
  // Still one: the scheduled run's request is waiting for its turn and has not been counted.
  ASSERT_EQ(provider_.request_count(), 1u);
  ASSERT_TRUE(scheduled_running());

  kivo.signal(SIGINT);
  auto code = kivo.wait(10s);
  // Released only after the wait, so the program had to exit with both answers outstanding;
  // setting it earlier would let the work finish normally.
  held_.set();
  ASSERT_TRUE(code.has_value()) << "did not stop";
  EXPECT_EQ(*code, 0) << kivo.stderr_text();
  EXPECT_EQ(kivo.stderr_text(), "");
  chat.get();  // the stream ends with the program
  service.signal(SIGTERM);
  // A timeout yields an empty optional, which differs from 0 and fails the check too.
  EXPECT_EQ(service.wait(10s), std::optional<int>(0)) << service.stderr_text();
}
