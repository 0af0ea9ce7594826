// The preview of a write over a 1 MB file, as a question builds it (read the file, diff, cut to the
// limits); each must stay under 20 ms. Three shapes: a few lines edited here and there, the whole file
// rewritten, and the hard case of few distinct lines rearranged, where the search is cut short.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/files.hpp"
#include "tools/approval_preview.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::core::Json;

// Generates old and new texts of about 1 MB, stores the old one in a temporary directory and times
// file_write_preview on the pair. Three benchmarks share run_preview; the one for a new file has
// its own loop because its target must not exist. Texts and files are prepared before the timed
// loop, and fixed seeds give the same input on every run.
constexpr size_t kFileBytes = 1 << 20;

// Source-like lines of 20 to 80 characters up to 1 MB.
std::string source_text(unsigned seed, size_t bytes) {
  std::mt19937 random(seed);
  std::string text;
  for (size_t n = 0; text.size() < bytes; ++n) {
    // Widths run from 20 to 79, to which the line break is added.
    const size_t width = 20 + random() % 60;
    std::string line = "    value_" + std::to_string(n) + " = compute(" + std::to_string(random() % 1000) + ");";
    line.resize(width, ' ');
    text += line + "\n";
  }
  return text;
}

// Replaces about one line in `every`, which must not be zero, and keeps the line count. At 100,
// the roughly 20,800 lines of a 1 MB source text get around 208 changes.
std::string edited(const std::string& text, unsigned seed, int every) {
  std::mt19937 random(seed);
  std::string out;
  size_t start = 0;
  for (int n = 0; start < text.size(); ++n) {
    size_t end = text.find('\n', start);
    // For a last line without a break, append stops at the end of the text and start moves past
    // it, which ends the loop.
    if (end == std::string::npos) end = text.size();
    if (random() % every == 0) {
      out += "    // changed line " + std::to_string(n) + "\n";
    } else {
      out.append(text, start, end + 1 - start);
    }
    start = end + 1;
  }
  return out;
}

// Yields just five distinct lines: a brace, and a return indented by one to four spaces.
std::string repeated(unsigned seed, size_t bytes) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) text += "}\n" + std::string(random() % 4 + 1, ' ') + "return;\n";
  return text;
}

// Owns a directory named after the process id, so benchmark processes running together do not
// share files. The destructor removes it and ignores errors rather than throwing.
class Workspace {
 public:
  Workspace() : root_(fs::temp_directory_path() / ("kivo-bench-preview-" + std::to_string(::getpid()))) {
    fs::create_directories(root_);
  }
  ~Workspace() {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  fs::path file(const std::string& name, const std::string& bytes) const {
    kivo::platform::files::atomic_write(root_ / name, bytes);
    return root_ / name;
  }

 private:
  fs::path root_;
};

void run_preview(benchmark::State& state, const std::string& before, const std::string& after) {
  Workspace workspace;
  const fs::path target = workspace.file("big.txt", before);
  size_t shown = 0;
  for (auto _ : state) {
    const Json preview = kivo::tools::file_write_preview("big.txt", target, after);
    shown = preview["text"].get_ref<const std::string&>().size();
    benchmark::DoNotOptimize(shown);
  }
  state.counters["preview_bytes"] = static_cast<double>(shown);
  // Throughput counts the old text only, not the new content.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(before.size()));
}

void BM_preview_scattered_edits(benchmark::State& state) {
  const std::string before = source_text(1, kFileBytes);
  run_preview(state, before, edited(before, 2, 100));
}

void BM_preview_rewritten(benchmark::State& state) {
  // Line n has the same value name in both texts, but different seeds change its number and width.
  run_preview(state, source_text(1, kFileBytes), source_text(3, kFileBytes));
}

void BM_preview_rearranged_repeated_lines(benchmark::State& state) {
  run_preview(state, repeated(1, kFileBytes), repeated(2, kFileBytes));
}

void BM_preview_new_file(benchmark::State& state) {
  Workspace workspace;
  const std::string content = source_text(4, kFileBytes);
  const fs::path target = workspace.file("absent-parent-marker", "");
  // The file is written and removed again, leaving an absent target in an existing directory.
  fs::remove(target);
  for (auto _ : state) benchmark::DoNotOptimize(kivo::tools::file_write_preview("new.txt", target, content));
}

BENCHMARK(BM_preview_scattered_edits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_preview_rewritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_preview_rearranged_repeated_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_preview_new_file)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
