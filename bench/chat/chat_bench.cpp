// One chat run of 20 tool rounds against a fake provider that answers at once: the time the program adds
// per round (everything but the provider's own handling) and the delay from a tool's start event to its
// finish event at the client (the tool itself reads a small file, so this is the cost of the event path).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "account_service/service_host.hpp"
#include "app/application.hpp"
#include "core/random.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "server/http_server.hpp"
#include "server/kivo_handler.hpp"
#include "support/event_stream.hpp"

using kivo::core::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Puts the account service, the fake provider, the application and its HTTP server in one process
// and sends the same chat message fifteen times as a client. The provider's handler picks its
// reply from the number of tool results in the request, so the message history alone drives a run
// from the first call to the closing text. The handler adds its own time to provider_ms, which the
// run loop clears before each run and subtracts from the total afterwards. Each run opens a new
// session, so the count of tool results starts at zero.
constexpr int kRounds = 20;
constexpr int kRuns = 15;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Builds an answer with exactly one tool call, so tools follow one another and a single start time
// is enough to pair their events. The round number makes each call id distinct within a run.
Json tool_reply(int round) {
  // The arguments are JSON text inside the JSON document, hence the inner dump.
  Json call = {{"id", "call_" + std::to_string(round)},
               {"type", "function"},
               {"function", {{"name", "read_file"}, {"arguments", Json{{"path", "note.txt"}}.dump()}}}};
  return {{"choices",
           Json::array(
               {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}}}})}};
}

}  // namespace

int main() {
  auto root = std::filesystem::temp_directory_path() / ("kivo-bench-chat-" + kivo::core::new_id());
  std::filesystem::create_directories(root / "project");
  std::filesystem::create_directories(root / "web");
  kivo::platform::files::atomic_write(root / "web" / "index.html", "<p>Kivo</p>");
  kivo::platform::files::atomic_write(root / "project" / "note.txt", "一行文字\nsecond line\n");
  // Signed in for real against an account service on loopback (cheap hashing), before any timing.
  kivo::account_service::ServiceOptions service;
  service.db_path = (root / "accounts.db").string();
  service.argon2.memory_kib = 64;
  service.log_requests = false;
  kivo::account_service::ServiceHost accounts(service, "127.0.0.1", 0);
  accounts.start();
  // Both variables are set before the application is built, so it finds this run's service and key
  // file whenever it reads them.
  setenv("KIVO_ACCOUNT_SERVER", accounts.base_url().c_str(), 1);
  setenv("KIVO_SECRET_KEY_FILE", (root / "master.key").c_str(), 1);

  kivo::test::FakeProvider provider;
  std::atomic<double> provider_ms{0};
  provider.set_handler([&](const kivo::test::RecordedRequest& request) {
    auto started = Clock::now();
    Json messages = request.json()["messages"];
    int tools = 0;
    for (const auto& m : messages) tools += m["role"] == "tool";
    // Zero is also a multiple of 20, so the last message is checked too. The first request has 0
    // tool results but ends with the user's message and gets call_0; the one with 19 gets call_19;
    // the one with 20 ends with a tool result and gets the closing text. That makes 21 requests
    // per run.
    auto reply = tools % kRounds == 0 && messages.back()["role"] == "tool"
                     ? kivo::test::ScriptedResponse::json(
                           {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "完成"}}}}})}})
                     : kivo::test::ScriptedResponse::json(tool_reply(tools));
    // The time stops once the reply is built, so sending it remains in the program's share.
    provider_ms = provider_ms + ms(Clock::now() - started);
    return reply;
  });

  kivo::config::Config config;
  // canonical resolves links in the temporary path and throws if the directory does not exist, so
  // it must follow create_directories.
  config.workspace = std::filesystem::canonical(root / "project").string();
  kivo::app::ApplicationOptions options;
  options.app_root = root / "appdata";
  kivo::app::KivoApplication app(config, options);
  app.register_account("bench_user", "correct-horse-battery", "测试用户", true, true, true);
  // The limit of 100 steps lies well above the 21 model requests of a run.
  app.update_settings({{"base_url", provider.url("/v1")},
                       {"api_key", "sk-bench"},
                       {"model", "m"},
                       {"read_policy", "always"},
                       {"max_steps", 100}});
  kivo::server::KivoHandler handler(app, root / "web", "127.0.0.1");
  kivo::server::HttpServer server([&](kivo::server::Connection& c) { handler.handle(c); });
  // Bound before the serving thread starts, so the port is known when the first request is made.
  server.bind("127.0.0.1", 0);
  kivo::core::Event stop;
  std::thread serving([&] { server.serve_until(stop); });

  std::vector<double> per_round, event_delay;
  for (int run = 0; run < kRuns; ++run) {
    std::string id = app.create_session()["id"];
    // Cleared for each run, as the subtraction below compares it with the time of this run alone.
    provider_ms = 0;
    Clock::time_point tool_started;
    std::vector<double> delays;
    auto began = Clock::now();
    auto result = kivo::testing::read_event_stream(
        "127.0.0.1", server.port(),
        kivo::testing::json_post("/api/chat", app.token(), {{"session_id", id}, {"message", "读二十次"}}),
        [&](const kivo::testing::StreamEvent& event) {
          if (event.name == "tool" && event.data["phase"] == "started") tool_started = Clock::now();
          if (event.name == "tool" && event.data["phase"] == "finished")
            delays.push_back(ms(Clock::now() - tool_started));
          return true;
        });
    double total = ms(Clock::now() - began);
    // Both figures assume twenty finished tools, so a run with another count or a last event that
    // is not ok is not measured.
    if (result.events.empty() || result.events.back().data["ok"] != true || delays.size() != kRounds) {
      std::fprintf(stderr, "run failed: %s\n", result.body.c_str());
      return 1;
    }
    if (run == 0) continue;  // warm-up
    // Twenty tool rounds and the closing answer make 21 model requests. A total of 45 ms with 3 ms
    // in the provider gives 42 / 21 = 2 ms per round.
    per_round.push_back((total - provider_ms.load()) / (kRounds + 1));
    std::sort(delays.begin(), delays.end());
    event_delay.push_back(delays[delays.size() / 2]);
  }
  stop.set();
  serving.join();
  // Sorting lets the median be read at size / 2 and the best at the front. With the warm-up left
  // out, 14 values remain and index 7 is used.
  std::sort(per_round.begin(), per_round.end());
  std::sort(event_delay.begin(), event_delay.end());
  std::printf("chat benchmark: %d runs of %d tool rounds (provider answers at once)\n", kRuns - 1, kRounds);
  std::printf("  program time per round : median %.3f ms (best %.3f ms; the model request, the tool, events, saving)\n",
              per_round[per_round.size() / 2], per_round.front());
  std::printf("  tool started → finished at the client: median %.3f ms\n", event_delay[event_delay.size() / 2]);
  std::filesystem::remove_all(root);
  return 0;
}
