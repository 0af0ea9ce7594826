// The program under load: many chats at once, a crowd of idle connections, and a soak of everyday
// requests during which memory and threads stay flat (the curve is printed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

#include "integration/programs.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "support/raw_http.hpp"

using kivo::core::Json;
using kivo::test::FakeProvider;
using kivo::test::RecordedRequest;
using kivo::test::ScriptedResponse;
using namespace kivo::testing;
using namespace std::chrono_literals;

namespace {

Json reply_text(const std::string& text) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}};
}

// The arguments are dumped to text because the chat completions format carries them as a string
// holding JSON, not as a nested object.
Json reply_tool(const std::string& id, const std::string& name, const Json& arguments) {
  Json call = {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  return Json{
      {"choices",
       Json::array({Json{
           {"message", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}}}})}};
}

// Answers a question with one write_file call named after it, and the tool's result with a text.
ScriptedResponse instant_with_tools(const RecordedRequest& request) {
  Json body = request.json();
  // The last message tells which turn this is, so the handler keeps no state and concurrent chats
  // can mix freely. For "q7" the first request gets call_q7, which writes load/q7.txt; the second
  // ends with the tool's result and gets the closing text.
  const Json& last = body["messages"].back();
  if (last.value("role", "") == "tool") return ScriptedResponse::json(reply_text("写好了。"));
  std::string question = last.value("content", "");
  return ScriptedResponse::json(
      reply_tool("call_" + question, "write_file", {{"path", "load/" + question + ".txt"}, {"content", question}}));
}

// Members are built in the order declared, whatever the initializer list says. The folder comes
// first, and the comma expression starts the service before its address is handed to kivo.
// Destruction runs backwards, so kivo goes before the provider and the service it talks to, and
// the folder goes last.
struct Bench {
  explicit Bench(const std::string& prefix)
      : root(prefix), service(root.path()), kivo(root.path(), (service.start(), service.url())) {}
  // The order matters: signing in needs a running program, and the settings call needs a signed-in
  // account. The first failure skips the rest.
  bool start_signed_in() { return kivo.start() && kivo.sign_in("li_na") && kivo.use_provider(provider.url("/v1")); }
  TempRoot root;
  AccountService service;
  FakeProvider provider;
  KivoProgram kivo;
};

// Room for a thousand sockets on each side; the limit reached, or 0 when it cannot be raised that far.
rlim_t raise_open_file_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // A process may raise its soft limit up to the hard one without privileges. A hard limit of 4096
  // gives 4096 and an unlimited one gives 8192; a hard limit of 1024 gives 1024, which is under
  // 1200 and so returns 0.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 1200) return 0;
  return limit.rlim_cur;
}

}  // namespace

// Each chat asks its own question, "q0" to "q49", and the checks look for that text again, so an
// answer or file that lands in the wrong chat is noticed.
TEST(Load, FiftyConcurrentChatsWithToolCallsAllCompleteAndAreSaved) {
  Bench bench("kivo-load-chats");
  bench.provider.set_handler(instant_with_tools);
  ASSERT_TRUE(bench.start_signed_in()) << bench.kivo.log();
  const int chats = 50;
  std::vector<std::string> sessions(chats);
  std::vector<KivoProgram::Chat> results(chats);
  // Sessions are created before the clock starts, so the time printed covers the chats alone.
  for (int i = 0; i < chats; ++i) sessions[i] = bench.kivo.call("POST", "/api/sessions").body["id"];
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // Both vectors already have their full size, and each thread writes its own slot of results, so
  // no lock is needed. The slots are read after the joins.
  for (int i = 0; i < chats; ++i)
    threads.emplace_back([&, i] { results[i] = bench.kivo.chat(sessions[i], "q" + std::to_string(i), 60000); });
  for (auto& thread : threads) thread.join();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int i = 0; i < chats; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i].ok) << results[i].body;
    // The whole sequence of event names is compared, so a missing, repeated or reordered event
    // fails. One tool call shows up as two "tool" events.
    EXPECT_EQ(results[i].names, (std::vector<std::string>{"status", "tool", "tool", "answer", "done"}))
        << results[i].body;
    Json detail = bench.kivo.call("GET", "/api/sessions/" + sessions[i]).body;
    EXPECT_NE(detail.dump().find("写好了。"), std::string::npos) << detail.dump();
    EXPECT_EQ(kivo::platform::files::try_read_all(bench.kivo.project() / "load" / ("q" + std::to_string(i) + ".txt"))
                  .value_or(""),
              "q" + std::to_string(i));
  }
  // Each chat takes two model requests, the question and the tool's result, which makes 100 for 50
  // chats. A repeated or lost turn would change the count.
  EXPECT_EQ(bench.provider.request_count(), 2u * chats);
  std::cout << "[ figures  ] " << chats << " concurrent chats with a tool call each in " << took << " s\n";
}

TEST(Load, AThousandIdleConnectionsNeitherStopOtherRequestsNorPileUpThreads) {
  // This comes before the Bench because child processes inherit the limit, and the server needs
  // room for its side of the sockets too.
  if (raise_open_file_limit() == 0) GTEST_SKIP() << "the open-file limit cannot be raised to 1,200 here";
  Bench bench("kivo-load-idle");
  ASSERT_TRUE(bench.start_signed_in()) << bench.kivo.log();
  // The baseline is taken after signing in and before the crowd arrives, so the later difference
  // comes from the connections.
  const int before = process_figures(bench.kivo.pid()).threads;
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    try {
      idle.push_back(connect_to("127.0.0.1", bench.kivo.port()));
    } catch (const std::exception& error) {
      // Records the failure and stops connecting, but goes on with the sockets already open so
      // that they are still examined and closed.
      ADD_FAILURE() << "connection " << i << " not accepted: " << error.what();
      break;
    }
  }
  std::this_thread::sleep_for(1s);
  // Each idle connection is either refused as busy (503) or still held open for its request.
  int refused = 0, held = 0, other = 0;
  for (int fd : idle) {
    pollfd entry{fd, POLLIN, 0};
    // A zero time-out only looks: no event means the server has neither answered nor closed, so
    // the connection counts as held.
    if (::poll(&entry, 1, 0) == 0) {
      ++held;
      continue;
    }
    char buffer[2048];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    std::string got = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    // "HTTP/1." takes seven characters and the minor version one more, so in "HTTP/1.1 503 ..."
    // the five characters from index 8 are " 503 ".
    if (got.starts_with("HTTP/1.") && got.substr(8, 5) == " 503 ") {
      ++refused;
    } else if (other++ == 0) {
      std::cout << "[ figures  ] an idle connection got " << n << " bytes: " << got.substr(0, 200) << "\n";
    }
  }
  // Measured while the idle sockets are still open; after the closes below it would no longer show
  // the crowd.
  const ProcessFigures crowded = process_figures(bench.kivo.pid());
  // A fresh request is answered at once: served, or told the server is busy.
  auto start = std::chrono::steady_clock::now();
  Answer fresh = bench.kivo.call("GET", "/api/status", nullptr, 5000);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[ figures  ] 1000 idle connections: " << held << " held, " << refused << " refused with 503, " << other
            << " other; threads " << before << " -> " << crowded.threads << ", RSS " << crowded.rss_kib
            << " KiB; a fresh request answered " << fresh.status << " in " << took << " s\n";
  EXPECT_EQ(other, 0);
  EXPECT_TRUE(fresh.status == 200 || fresh.status == 503) << fresh.text;
  EXPECT_LT(took, 3.0);
  // One thread per connection would add about 1000, far above the 300 allowed.
  EXPECT_LT(crowded.threads, before + 300) << "a thread per idle connection";
  for (int fd : idle) ::close(fd);
  // Once they are gone, everything is served again and the threads come back down.
  bool served = false;
  // Up to 50 tries with pauses of 100 ms give the server about five seconds, besides the calls
  // themselves, to notice the closed sockets.
  for (int i = 0; i < 50 && !served; ++i) {
    served = bench.kivo.call("GET", "/api/status").status == 200;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
}

// Three workers repeat a round of everyday requests while the main thread samples the process. The
// samples are judged at the end by comparing a later part of the run with an earlier one.
TEST(Load, ASoakOfChatsListingsAndPreviewsKeepsMemoryAndThreadsFlat) {
  Bench bench("kivo-soak");
  bench.provider.set_handler(
      [](const RecordedRequest&) { return ScriptedResponse::json(reply_text("好的，已经记下。")); });
  ASSERT_TRUE(bench.start_signed_in()) << bench.kivo.log();
  kivo::platform::files::atomic_write(bench.kivo.project() / "notes.md", std::string(20000, 'n'));
  kivo::platform::files::atomic_write(bench.kivo.project() / "page.html", "<h1>你好</h1>" + std::string(5000, 'p'));
  const auto duration = std::chrono::seconds(scaled(40, 600));
  const auto every = std::chrono::seconds(scaled(2, 15));

  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0}, failures{0};
  // A round deletes the session it made, so stored sessions do not pile up and pass for a leak.
  // After a failed step the && chain skips the rest, and the round counts as one failure.
  auto worker = [&] {
    while (!stop) {
      std::string session = bench.kivo.call("POST", "/api/sessions").body.value("id", "");
      bool ok = !session.empty() && bench.kivo.chat(session, "记一下今天的会议").ok;
      ok = ok && bench.kivo.call("GET", "/api/sessions").status == 200;
      ok = ok && bench.kivo.call("GET", "/api/preview?path=notes.md").status == 200;
      ok = ok && bench.kivo.call("GET", "/api/preview?path=page.html").status == 200;
      ok = ok && bench.kivo.call("GET", "/api/files").status == 200;
      ok = ok && bench.kivo.call("DELETE", "/api/sessions/" + session).status == 200;
      ++rounds;
      if (!ok) ++failures;
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back(worker);
  std::vector<ProcessFigures> curve;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < duration) {
    std::this_thread::sleep_for(every);
    curve.push_back(process_figures(bench.kivo.pid()));
    std::cout << "[ soak     ] t="
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
              << "s rss=" << curve.back().rss_kib << "KiB threads=" << curve.back().threads << " rounds=" << rounds
              << "\n"
              << std::flush;
  }
  // A worker looks at the flag between rounds, so it finishes the round it is in. The joins must
  // come before failures is checked.
  stop = true;
  for (auto& thread : workers) thread.join();
  // Eight samples make a quarter at least two long, so average never divides by zero. The quick
  // run of 40 s with a sample every 2 s gives about 20.
  ASSERT_GE(curve.size(), 8u);
  EXPECT_EQ(failures, 0);

  // After a warm-up of a quarter of the run, the last quarter stays within the first quarter's level.
  const size_t quarter = curve.size() / 4;
  auto average = [&](size_t from, size_t to) {
    long sum = 0;
    for (size_t i = from; i < to; ++i) sum += curve[i].rss_kib;
    return sum / static_cast<long>(to - from);
  };
  // With 20 samples a quarter is 5: samples 0 to 4 are warm-up, 5 to 9 give the early level and 15
  // to 19 the late one.
  long early = average(quarter, 2 * quarter), late = average(curve.size() - quarter, curve.size());
  int early_threads = 0, late_threads = 0;
  // The conditional on the left picks the variable to assign. With 20 samples, 5 to 9 feed the
  // early maximum and 10 to 19 the late one, so a peak in the third quarter counts as late.
  for (size_t i = quarter; i < curve.size(); ++i)
    (i < 2 * quarter ? early_threads : late_threads) =
        std::max(i < 2 * quarter ? early_threads : late_threads, curve[i].threads);
  std::cout << "[ figures  ] soak " << duration.count() << " s, " << rounds << " rounds: RSS " << early << " -> "
            << late << " KiB, threads at most " << early_threads << " -> " << late_threads << "\n";
  // A fifth plus 4 MiB of growth is tolerated: an early level of 100000 KiB allows up to 124096.
  EXPECT_LE(late, early + early / 5 + 4096) << "resident memory grows";
  EXPECT_LE(late_threads, early_threads + 8) << "threads pile up";
}
