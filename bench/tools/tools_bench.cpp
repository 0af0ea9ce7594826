// search_text against single-threaded ripgrep, list_files at depth 6 against find, and recording a
// version of a 200 MB file against cp --preserve=timestamps, on the same tree in the same run.
// The tree is a copy of /usr/include and /usr/share/doc (override with KIVO_BENCH_TREE_SOURCES, a
// space-separated list of folders).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>

#include "platform/files.hpp"
#include "storage/file_versions.hpp"
#include "tools/file_tools_internal.hpp"
#include "tools/tool_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::core::Json;

// Rare enough that every file is read to its end, by us and by the peer.
constexpr const char* QUERY = "kivo-bench-needle-ZQX";

fs::path g_root;
fs::path g_tree;

std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Appends pieces one by one (GCC 12 warns falsely about chains of operator+ on literals).
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(1);
  }
}

kivo::tools::ToolRuntime runtime() {
  return kivo::tools::ToolRuntime{.workspace = g_tree,
                                  .write_policy = kivo::tools::Policy::Always,
                                  .shell_policy = kivo::tools::Policy::Never,
                                  .approval_callback = nullptr,
                                  .read_policy = kivo::tools::Policy::Always};
}

void BM_search_text(benchmark::State& state) {
  const kivo::tools::ToolRuntime tools = runtime();
  size_t matches = 0;
  for (auto _ : state) {
    const Json result = tools.execute("search_text", {{"query", QUERY}});
    if (!result["ok"]) state.SkipWithError(result.dump().c_str());
    matches = result["matches"].size();
  }
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_ripgrep_single_thread(benchmark::State& state) {
  const std::string command = concat({"rg -i -F -uu -j1 --no-messages -- ", QUERY, " ", quote(g_tree), " > /dev/null"});
  for (auto _ : state) {
    // Exit status 1 means no match, which is what this query gives.
    const int status = std::system(command.c_str());
    if (status == -1 || WEXITSTATUS(status) > 1) state.SkipWithError("rg failed");
  }
}

void BM_list_files_depth6(benchmark::State& state) {
  const kivo::tools::ToolRuntime tools = runtime();
  size_t entries = 0;
  for (auto _ : state) {
    const Json result = tools.execute("list_files", {{"max_depth", 6}});
    entries = result["entries"].size();
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_list_files_depth6_whole_walk(benchmark::State& state) {
  // The tool stops at 2,000 entries; its walk without that cap covers the tree as find does.
  size_t entries = 0;
  for (auto _ : state) {
    entries = kivo::tools::list_tree(g_tree, ".", 6, true, SIZE_MAX).entries.size();
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_find_depth7(benchmark::State& state) {
  const std::string command = concat({"find ", quote(g_tree), " -mindepth 1 -maxdepth 7 > /dev/null"});
  for (auto _ : state) run_shell(command);
}

fs::path big_file() {
  const fs::path path = g_root / "big.bin";
  if (!fs::exists(path)) run_shell(concat({"head -c 209715200 /dev/urandom > ", quote(path)}));
  return path;
}

void BM_version_copy_200MB(benchmark::State& state) {
  const fs::path source = big_file();
  const fs::path versions_dir = g_root / "versions";
  kivo::storage::FileVersions versions(versions_dir);
  for (auto _ : state) {
    benchmark::DoNotOptimize(versions.create_file_version(source, "big.bin"));
    state.PauseTiming();
    fs::remove_all(versions_dir);
    state.ResumeTiming();
  }
}

void BM_cp_preserve_timestamps_200MB(benchmark::State& state) {
  const fs::path source = big_file();
  const fs::path target = g_root / "big.copy";
  const std::string command = concat({"cp --preserve=timestamps ", quote(source), " ", quote(target)});
  for (auto _ : state) {
    run_shell(command);
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_search_text)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ripgrep_single_thread)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_list_files_depth6)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_list_files_depth6_whole_walk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_find_depth7)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_version_copy_200MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_cp_preserve_timestamps_200MB)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_root =
      kivo::platform::files::resolve(fs::temp_directory_path() / ("kivo-bench-tools-" + std::to_string(::getpid())));
  g_tree = g_root / "tree";
  fs::create_directories(g_tree);
  const char* sources = std::getenv("KIVO_BENCH_TREE_SOURCES");
  run_shell(concat({"cp -a ", sources != nullptr ? sources : "/usr/include /usr/share/doc", " ", quote(g_tree)}));
  // The first pass fills the page cache for both sides.
  run_shell(concat({"find ", quote(g_tree), " -type f -exec cat {} + > /dev/null 2>&1 || true"}));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}
