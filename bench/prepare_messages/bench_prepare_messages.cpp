// Windowing a long conversation (10,000 messages, about 5 MB) against the lower bound of the work: one
// full JSON serialisation of the same history. Target: under 20 ms per window.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/json.hpp"
#include "model/provider_chat_client.hpp"

namespace {

using kivo::core::Json;

// Builds one long conversation and times two operations on it: prepare_messages, and a dump of the
// entire list. Both benchmarks read the same static history, which main creates before they run by
// printing its size, so building it falls outside the timings.
const Json& history() {
  static const Json messages = [] {
    Json list = Json::array({{{"role", "system"}, {"content", "你是一个在本地项目文件夹中工作的助手。"}}});
    const std::string user_text = std::string(180, 'q') + " 请帮我整理这份报告的第几节内容。";
    const std::string answer_text(700, 'a');
    const std::string tool_text = "{\"ok\": true, \"content\": \"" + std::string(800, 'r') + "\"}";
    // One system message plus four per turn: after 2499 turns the list holds 9997, so another turn
    // runs and it ends at 10001 messages in 2500 turns.
    for (int turn = 0; list.size() < 10000; ++turn) {
      const std::string n = std::to_string(turn);
      list.push_back({{"role", "user"}, {"content", user_text + n}});
      // The call has no text content, and its id matches the tool_call_id of the tool message that
      // follows, so each result belongs to a call.
      list.push_back(
          {{"role", "assistant"},
           {"content", nullptr},
           {"tool_calls",
            Json::array({{{"id", "call_" + n},
                          {"type", "function"},
                          {"function", {{"name", "read_file"}, {"arguments", "{\"path\": \"报告.md\"}"}}}}})}});
      list.push_back({{"role", "tool"}, {"tool_call_id", "call_" + n}, {"name", "read_file"}, {"content", tool_text}});
      list.push_back({{"role", "assistant"}, {"content", answer_text + n}});
    }
    return list;
  }();
  return messages;
}

void BM_PrepareMessages(benchmark::State& state) {
  const Json& messages = history();
  size_t sent = 0;
  for (auto _ : state) {
    Json window = kivo::model::ProviderChatClient::prepare_messages(messages);
    sent = window.size();
    benchmark::DoNotOptimize(window);
  }
  // Reports the size of the last window, showing how many of the 10001 messages were kept.
  state.counters["messages_sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_PrepareMessages)->Unit(benchmark::kMillisecond);

// The peer figure: serialising the whole history once, as a client that measured everything would.
void BM_FullSerialisation(benchmark::State& state) {
  const Json& messages = history();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = kivo::core::dumps(messages, {.ensure_ascii = false, .compact = true});
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["history_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullSerialisation)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::printf("history: %zu messages, %zu bytes as compact JSON\n", history().size(),
              kivo::core::dumps(history(), {.compact = true}).size());
  // Initialize takes the library's own flags out of argv; whatever is left is then reported as
  // unrecognised and ends the program before any benchmark runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
