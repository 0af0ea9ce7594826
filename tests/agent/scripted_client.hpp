#pragma once
// A ChatClient that answers from a script and remembers what it was sent.
#include <deque>
#include <functional>
#include <vector>

#include "model/chat_client.hpp"

namespace kivo::agent::testing {

class ScriptedClient : public model::ChatClient {
 public:
  // Each step answers one call; it may also act (set a cancel signal, throw).
  using Step = std::function<core::Json()>;

  void answer(core::Json reply);
  void step(Step step);
  core::Json chat(const core::Json& messages, const core::Json& tools, const model::AbortCheck& abort) override;

  std::vector<core::Json> seen_messages;  // a copy of the history at each call
  std::vector<core::Json> seen_tools;
  model::AbortCheck abort;  // the abort check of the call under way

 private:
  std::deque<Step> steps_;
};

// An assistant reply asking for tool calls given as (id, name, arguments text).
core::Json tool_call(const std::string& id, const std::string& name, const std::string& arguments);
core::Json reply_with_calls(core::Json calls, core::Json content = nullptr);

}  // namespace kivo::agent::testing
