// Listing a large store: 2,000 sessions of about 200 KB each (attachments inline as data URLs).
// Figures: the first listing (nothing remembered), a repeated listing, and as the peer the time to
// merely read the same bytes, by the `cat` command and by a plain read loop in this process.
// Usage: bench_sessions [--sessions N] [--kib K] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "core/base64.hpp"
#include "core/random.hpp"
#include "storage/local_store.hpp"
#include "storage/session_scan.hpp"

namespace {

using kivo::core::Json;
namespace fs = std::filesystem;

// Sizes and location shared by the benchmarks: main may override the first two from the command
// line, then create_store fills in the folder and the byte total before a benchmark runs.
size_t g_sessions = 2000;
size_t g_kib = 200;
fs::path g_root;
size_t g_total_bytes = 0;

// Builds one session as pretty-printed JSON: a system message, six turns of four messages each,
// and a closing user message with the picture, 26 messages in all.
std::string make_record(size_t index, const std::string& image) {
  const size_t target = g_kib * 1024;
  Json record = Json::object();
  record["id"] = kivo::core::new_id();
  record["title"] = "季度报告 第" + std::to_string(index) + "版";
  record["created_at"] = "2026-01-01T00:00:00.000001+00:00";
  char stamp[64];
  // The modulo steps keep each date valid: index 1999 gives day 1 + 11 = 12, hour 33 % 24 = 9 and
  // minute 19, so 2026-02-12T09:19. Day, hour and minute together repeat only after 10,080
  // sessions.
  std::snprintf(stamp, sizeof stamp, "2026-02-%02zuT%02zu:%02zu:00.123456+00:00", 1 + index % 28, index / 60 % 24,
                index % 60);
  record["updated_at"] = stamp;
  Json history = Json::array();
  history.push_back({{"role", "system"}, {"content", "你是 Kivo 的助手，请用中文回答。"}});
  for (int turn = 0; turn < 6; ++turn) {
    history.push_back({{"role", "user"},
                       {"content", "请把这张表整理成周报，并标出变化较大的项目。第" + std::to_string(turn) + "轮"}});
    // The call id made from the turn number is repeated in the tool message below, which ties each
    // result to its call.
    history.push_back(
        {{"role", "assistant"},
         {"content", nullptr},
         {"tool_calls",
          Json::array(
              {Json{{"id", "call_" + std::to_string(turn)},
                    {"type", "function"},
                    {"function", {{"name", "read_file"}, {"arguments", "{\"path\": \"data/周报.xlsx\"}"}}}}})}});
    history.push_back({{"role", "tool"},
                       {"tool_call_id", "call_" + std::to_string(turn)},
                       {"content", "{\"ok\": true, \"rows\": [[1, 2.5, \"甲\"], [3, 4.75, \"乙\"]]}"}});
    history.push_back({{"role", "assistant"}, {"content", "已整理好，变化最大的是第二项，增长了 12.5%。"}});
  }
  std::string without_image = kivo::core::dumps_pretty(record);
  // One attachment fills the record up to its size, as pasted pictures do.
  size_t room = target > without_image.size() + 400 ? target - without_image.size() - 400 : 0;
  // The cut never runs past the picture: base64 turns 3 bytes into 4 characters, so 200 KiB of
  // random bytes give 273,068 characters while room stays below 204,800.
  std::string url = "data:image/png;base64," + image.substr(0, room);
  history.push_back({{"role", "user"},
                     {"content", Json::array({Json{{"type", "text"}, {"text", "看看这张截图"}},
                                              Json{{"type", "image_url"}, {"image_url", {{"url", url}}}}})}});
  record["history"] = std::move(history);
  return kivo::core::dumps_pretty(record);
}

void create_store() {
  g_root = fs::temp_directory_path() / ("kivo-bench-sessions-" + kivo::core::new_id());
  kivo::storage::LocalStore store(g_root);
  // One random picture serves every record, so only its encoding is paid for once and not per
  // session.
  std::string image = kivo::core::base64::encode(kivo::core::random_bytes(g_kib * 1024));
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (size_t i = 0; i < g_sessions; ++i) {
    // The 32 characters start at offset 11: brace, newline, two spaces, "id" with its quotes (4),
    // colon, space and the opening quote. A change to the indentation or to the member order would
    // break the file names.
    std::string bytes = make_record(i, image);
    // The id is the record's first member: {\n  "id": "<32 digits>"
    fs::path path = store.sessions_dir() / (bytes.substr(11, 32) + ".json");
    // The temporary stream closes at the end of this statement, so the data is flushed before the
    // time is set below; a later flush would move the modification time forward again.
    std::ofstream(path, std::ios::binary) << bytes;
    // The store is an existing one: its sessions were written earlier, not a moment ago.
    fs::last_write_time(path, an_hour_ago);
    g_total_bytes += bytes.size();
  }
}

void BM_CatCommand(benchmark::State& state) {
  // The quotes cover only the folder, leaving the wildcard for the shell to expand. Starting the
  // shell and cat is part of the measured time.
  std::string command = "cat '" + (g_root / "sessions").string() + "'/*.json > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_total_bytes));
}

void BM_PlainRead(benchmark::State& state) {
  std::vector<fs::path> files;
  // The paths are gathered before the timed loop, so this figure covers opening and reading but
  // not walking the folder.
  for (const auto& entry : fs::directory_iterator(g_root / "sessions")) files.push_back(entry.path());
  std::string buffer(128 * 1024, '\0');
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      // The last, short block sets the stream's fail state, yet gcount() still reports its bytes.
      // A 205,000-byte file gives 131,072, then 73,928, then 0, which ends the loop.
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        total += static_cast<size_t>(in.gcount());
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_total_bytes));
}

// The listing done the costly way, as a yardstick for the scanner: each file is read whole, parsed
// into a tree and then summarized.
void BM_FullParseListing(benchmark::State& state) {
  for (auto _ : state) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(g_root / "sessions")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto parsed = kivo::core::try_parse_json(bytes);
      if (parsed && !kivo::storage::summarize_session(*parsed).is_discarded()) ++count;
    }
    if (count != g_sessions) state.SkipWithError("wrong count");
  }
}

// The scanner alone, over one session's bytes held in memory, once per stored session.
void BM_ScanOnly(benchmark::State& state) {
  fs::path first = fs::directory_iterator(g_root / "sessions")->path();
  std::ifstream in(first, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    // Repeating one record as often as there are sessions gives a time comparable to a whole
    // listing, with no file access in it.
    for (size_t i = 0; i < g_sessions; ++i) benchmark::DoNotOptimize(kivo::storage::scan_session_summary(bytes));
  }
}

void BM_FirstListing(benchmark::State& state) {
  for (auto _ : state) {
    // Only the store's own memory starts empty; nothing here drops the system's file cache.
    // Construction is timed too.
    kivo::storage::LocalStore store(g_root);  // a fresh instance remembers nothing
    if (store.list_sessions().size() != g_sessions) state.SkipWithError("wrong count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_total_bytes));
}

void BM_RepeatedListing(benchmark::State& state) {
  kivo::storage::LocalStore store(g_root);
  // This untimed call lets the store remember the sessions, so the loop measures only later
  // listings.
  store.list_sessions();
  for (auto _ : state) {
    if (store.list_sessions().size() != g_sessions) state.SkipWithError("wrong count");
  }
}

// Keeps the console output and remembers each benchmark's mean time per iteration in milliseconds.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Aggregate rows such as mean or median are skipped. With repetitions, the last one replaces
      // the earlier values.
      if (run.run_type == Run::RT_Iteration)
        times[run.run_name.function_name] = run.real_accumulated_time * 1e3 / run.iterations;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option given last without a value falls through to the benchmark library's arguments.
    if (arg == "--sessions" && i + 1 < argc) {
      g_sessions = std::stoul(argv[++i]);
    } else if (arg == "--kib" && i + 1 < argc) {
      g_kib = std::stoul(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());

  // Needs the parsed sizes, and must precede the run because the benchmarks open the folder it
  // creates.
  create_store();
  std::printf("store: %zu sessions, %.1f MB in %s\n", g_sessions, g_total_bytes / 1e6, g_root.c_str());
  benchmark::RegisterBenchmark("cat_command", BM_CatCommand)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("plain_read", BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("full_parse_listing", BM_FullParseListing)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("scan_only", BM_ScanOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("first_listing", BM_FirstListing)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("repeated_listing", BM_RepeatedListing)->Unit(benchmark::kMillisecond);

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  auto& t = collector.times;
  // A benchmark filter can leave some entries out; reading a missing one would insert 0 and spoil
  // the ratios.
  if (t.count("cat_command") && t.count("first_listing") && t.count("repeated_listing") && t.count("plain_read")) {
    std::printf("\nread the bytes: cat %.1f ms, plain read loop %.1f ms\n", t["cat_command"], t["plain_read"]);
    if (t.count("full_parse_listing")) std::printf("full parse of every file: %.1f ms\n", t["full_parse_listing"]);
    std::printf("first listing: %.1f ms = %.2fx cat, %.2fx plain read (target: within 2x)\n", t["first_listing"],
                t["first_listing"] / t["cat_command"], t["first_listing"] / t["plain_read"]);
    std::printf("repeated listing: %.2f ms (target: under 30 ms)\n", t["repeated_listing"]);
  }
  std::error_code error;
  // The error_code overload keeps a failed clean-up from throwing after the results are printed.
  fs::remove_all(g_root, error);
  return 0;
}
