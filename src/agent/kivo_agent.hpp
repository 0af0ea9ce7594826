#pragma once
// One user turn of a conversation: the model is asked, the tools it calls are run, their results fed
// back, until it answers without tool calls or the step limit is reached.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/sync.hpp"
#include "model/chat_client.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::agent {

inline constexpr std::string_view CANCELLED_MESSAGE = "任务已由用户主动暂停";
inline constexpr std::string_view PHASE_STARTED = "started";
inline constexpr std::string_view PHASE_FINISHED = "finished";

// Told before ("started", result nullptr) and after ("finished", the result object) each tool call whose
// arguments were an object. A failure thrown here ends the run.
using ToolEventCallback = std::function<void(std::string_view phase, const std::string& name,
                                             const core::Json& arguments, const core::Json* result)>;
// Asked whether the user stopped the run: before and after each model call, before each tool call, and
// while a model request waits for its answer (which it then ends).
using CancelCheck = std::function<bool()>;

// The cancellation test of a run whose stop button sets `signal`; the event must outlive the agent.
CancelCheck cancelled_when(const core::Event& signal);

struct AgentOptions {
  long long max_steps = 30;
  ToolEventCallback on_tool_event;
  CancelCheck is_cancelled;
  std::string additional_instructions;
  // The tools offered to the model; absent: every tool schema.
  std::optional<core::Json> tool_schemas;
};

class KivoAgent {
 public:
  // Works on `history` itself (a JSON array, or null for a new one), so every message the agent appends is
  // at once visible to the caller, also after a failed run. Prepares the system message at once.
  // `client`, `runtime` and `history` must outlive the agent.
  KivoAgent(model::ChatClient& client, const tools::ToolRuntime& runtime, core::Json& history,
            AgentOptions options = {});
  // The same over a history of the agent's own.
  KivoAgent(model::ChatClient& client, const tools::ToolRuntime& runtime, AgentOptions options = {});
  KivoAgent(const KivoAgent&) = delete;
  KivoAgent& operator=(const KivoAgent&) = delete;

  // Keeps only the first message (the system message).
  void reset();
  // Runs one turn with the user's text or list of content blocks; returns the final answer text. Throws
  // core::RunError for cancellation and the step limit; failures of the client, of the tool event callback
  // and the runtime's uncaught failures reach the caller unchanged.
  std::string run(const core::Json& user_message);

  core::Json& history() { return *history_; }
  const core::Json& tool_schemas() const { return tool_schemas_; }
  long long max_steps() const { return max_steps_; }

 private:
  void check_cancelled() const;
  void run_tool_call(const core::Json& call);

  model::ChatClient& client_;
  const tools::ToolRuntime& runtime_;
  long long max_steps_;
  ToolEventCallback on_tool_event_;
  CancelCheck is_cancelled_;
  std::string additional_instructions_;
  core::Json tool_schemas_;
  core::Json own_history_;
  core::Json* history_;
};

}  // namespace kivo::agent
