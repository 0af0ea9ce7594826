// The headless start stopped (Ctrl+C) while a chat and a scheduled run still wait for the model: both go
// on after serve() has returned, and must find the application and the frame they were using still
// there. Under AddressSanitizer a destroyed one is a report; without it, a crash or garbage.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <streambuf>
#include <thread>

#include "app/app_fixture.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "server/serve.hpp"
#include "storage/local_store.hpp"
#include "support/environment.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"

using kivo::core::Json;
using namespace std::chrono_literals;

namespace {

// Takes std::cout while serve() prints its address, readable from the test thread meanwhile.
class LockedBuffer : public std::streambuf {
 public:
  // Returns a copy made under the lock, so the test can search it while serve() keeps printing
  // from its own thread.
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  // No put area is ever set, so a single character arrives here and a run of them in xsputn. Both
  // append under the same lock that text() takes.
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      std::lock_guard lock(mutex_);
      text_.push_back(static_cast<char>(c));
    }
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    text_.append(bytes, static_cast<size_t>(count));
    return count;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Polls every 20 ms until the limit. The last call after the loop gives the condition one more
// chance, so it is tested at least once even with a limit of zero.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class ServeShutdownTest : public kivo::testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // serve() keeps its data under this folder, which is how the test can later open the account's
    // store by path.
    kivo::testing::set_env("APPDATA", root_ / "appdata");
    web_root_ = root_ / "web";
    std::filesystem::create_directories(web_root_);
    // The page carries the placeholder in its content attribute. The test fetches the served page
    // and takes from that attribute the token that post() sends.
    kivo::platform::files::atomic_write(web_root_ / "index.html",
                                        "<meta name=\"kivo-token\" content=\"__KIVO_TOKEN__\">");
    // Every model request waits until the test lets it through.
    provider_.set_handler([this](const kivo::test::RecordedRequest&) {
      // The wait is bounded, so a test that fails before setting held_ does not leave the request
      // hanging for good.
      held_.wait_for(60s);
      return kivo::test::ScriptedResponse::json(
          {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "迟到的回答"}}}}})}});
    });
  }
  void TearDown() override {
    // Lets go of a request still waiting when a test ended early, before the rest of the fixture
    // is taken down.
    held_.set();
    kivo::testing::unset_env("APPDATA");
    AppFixture::TearDown();
  }

  // Needs port_ and token_, which the test fills in first. The status check is not fatal, because
  // a fatal one cannot be used in a function that returns a value.
  Json post(const std::string& path, const Json& body) {
    auto response = kivo::testing::send_raw("127.0.0.1", port_, kivo::testing::json_post(path, token_, body));
    EXPECT_LT(response.status, 300) << path << " " << response.body;
    return Json::parse(response.body);
  }

  kivo::test::FakeProvider provider_;
  kivo::core::Event held_;
  std::filesystem::path web_root_;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace

TEST_F(ServeShutdownTest, AChatAndAScheduledRunGoingAtTheStopFinishSafelyAfterIt) {
  // Only serve() writes to std::cout, and it has returned before the buffer goes.
  LockedBuffer captured;
  auto* out = &captured;
  // Declared after the buffer and so destroyed before it: std::cout has its previous buffer back
  // before the captured one goes, also when an ASSERT leaves the test early.
  struct Restore {
    std::streambuf* previous;
    ~Restore() { std::cout.rdbuf(previous); }
  } restore{std::cout.rdbuf(out)};
  kivo::core::Event stop;
  kivo::server::ServeOptions options;
  // Port 0 lets the system choose a free port, so the real number has to be read from the printed
  // address.
  options.port = 0;
  options.web_root = web_root_;
  std::thread serving([&] { kivo::server::serve(config(), options, stop); });
  // Destroyed before the objects the serving thread refers to. An early return thus stops and
  // joins the thread, where destroying a joinable std::thread would end the process. After the
  // normal join below it finds nothing left to join.
  struct Joiner {
    kivo::core::Event& stop;
    std::thread& thread;
    ~Joiner() {
      stop.set();
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, serving};

  std::smatch match;
  std::string banner;
  // The match points into the searched string, so the text is kept in banner, which outlives the
  // lambda. The newline in the pattern keeps a half-printed port from being taken for the whole
  // number.
  ASSERT_TRUE(wait_until(
      [&] { return std::regex_search(banner = out->text(), match, std::regex("127\\.0\\.0\\.1:(\\d+)\n")); }, 10s));
  port_ = static_cast<uint16_t>(std::stoi(match[1]));
  auto index = kivo::testing::http("127.0.0.1", port_, "GET", "/");
  ASSERT_TRUE(std::regex_search(index.body, match, std::regex("content=\"([^\"]+)\""))) << index.body;
  token_ = match[1];

  Json user = post("/api/account/register", {{"username", "late_runner"},
                                             {"password", "correct-horse-battery"},
                                             {"display_name", "测试用户"},
                                             {"accepted_user_agreement", true},
                                             {"accepted_privacy_policy", true},
                                             {"accepted_enterprise_data_notice", true}});
  post("/api/settings", {{"provider_id", "openai"},
                         {"base_url", provider_.url("/v1")},
                         {"model", "fake-model"},
                         {"api_key", "sk-fake"},
                         {"workspace", workspace_.string()}});
  post("/api/skills/install", {{"id", "scheduled-tasks"}, {"granted_permissions", {"schedule.run"}}});
  // Due one minute ago, so the scheduler's next look starts it, and without repetition it runs
  // once.
  post("/api/schedules", {{"name", "日报"},
                          {"prompt", "整理今天的工作"},
                          {"repeat", "none"},
                          {"next_run_at", kivo::core::format_iso(std::chrono::system_clock::now() - 1min, 0)}});
  std::string session_id = post("/api/sessions", Json::object())["id"];
  auto chat = std::async(std::launch::async, [&] {
    return kivo::testing::read_event_stream(
        "127.0.0.1", port_,
        kivo::testing::json_post("/api/chat", token_, {{"session_id", session_id}, {"message", "你好"}}), {}, 90000);
  });

  // The chat asks at once; the scheduler looks for due tasks every 20 seconds, and its request waits
  // behind the chat's (the provider answers one connection at a time).
  kivo::storage::LocalStore store(root_ / "appdata" / "Kivo" / "accounts" / user["user"]["id"].get<std::string>());
  // The count stays at 1 because the second request is not served yet, so the stored status has to
  // show that the scheduled run has begun. The limit leaves room for two looks of the scheduler.
  bool both_waiting = wait_until(
      [&] {
        Json schedules = store.list_schedules();
        return provider_.request_count() == 1 && schedules.size() == 1 && schedules[0]["last_status"] == "running";
      },
      40s);
  // The order is the point of the test: serve() must have returned while both runs still wait, and
  // only then are they let through. The check comes after the release, since leaving the test
  // destroys the future, which waits for the chat to end.
  stop.set();
  serving.join();
  held_.set();
  ASSERT_TRUE(both_waiting) << provider_.request_count() << store.list_schedules().dump();

  auto result = chat.get();
  std::vector<std::string> names;
  for (const auto& event : result.events) names.push_back(event.name);
  EXPECT_EQ(names, (std::vector<std::string>{"status", "answer", "done"})) << result.body;

  // The scheduled run gets its answer only after the chat's, so its end is polled for. The test's
  // own store reads the same folder and does not need the stopped server.
  EXPECT_TRUE(wait_until(
      [&] {
        Json schedules = store.list_schedules();
        return schedules.size() == 1 && schedules[0]["last_status"] == "completed";
      },
      10s))
      << store.list_schedules().dump();
  // The answer came after serve() had returned, so finding it last in the history shows that the
  // session was still saved.
  Json saved = store.get_session(session_id).value();
  EXPECT_EQ(saved["history"].back()["content"], "迟到的回答");
}
