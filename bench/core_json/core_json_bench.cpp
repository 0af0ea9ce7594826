// Python-compatible dumps against nlohmann's own dump (the peer) on a conversation-sized document.
#include <benchmark/benchmark.h>

#include "core/json.hpp"

namespace {

using kivo::core::Json;

// Builds one 200-message document and times four ways of writing it: indented and ASCII-only, each
// by both libraries. Every benchmark builds its document before the loop, so only the dump is
// timed.
Json conversation() {
  Json history = Json::array();
  for (int i = 0; i < 200; ++i) {
    // Chinese text, quotes, line breaks and fractions such as 1 / 7 make the dumps do escaping and
    // float formatting.
    history.push_back(
        {{"role", i % 2 ? "assistant" : "user"},
         {"content", "请帮我整理一下工作区里的文件，并写一份总结。Line " + std::to_string(i) + "\n\"quoted\""},
         {"tokens", i * 17},
         {"score", i / 7.0}});
  }
  return {{"id", "0123456789abcdef0123456789abcdef"}, {"title", "会话"}, {"history", history}};
}

void BM_KivoDumpsPretty(benchmark::State& state) {
  Json doc = conversation();
  for (auto _ : state) benchmark::DoNotOptimize(kivo::core::dumps_pretty(doc));
}
BENCHMARK(BM_KivoDumpsPretty);

void BM_NlohmannDumpPretty(benchmark::State& state) {
  Json doc = conversation();
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump(2));
}
BENCHMARK(BM_NlohmannDumpPretty);

void BM_KivoDumpsAscii(benchmark::State& state) {
  Json doc = conversation();
  for (auto _ : state) benchmark::DoNotOptimize(kivo::core::dumps(doc, {.ensure_ascii = true}));
}
BENCHMARK(BM_KivoDumpsAscii);

void BM_NlohmannDumpAscii(benchmark::State& state) {
  Json doc = conversation();
  // An indent of -1 puts everything on one line, and the last argument escapes non-ASCII
  // characters.
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump(-1, ' ', true));
}
BENCHMARK(BM_NlohmannDumpAscii);

}  // namespace
