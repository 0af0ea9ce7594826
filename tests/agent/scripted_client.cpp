/*
 * Keeps a queue of steps and uses one up for each chat() call, in the order they were added.
 */
#include "scripted_client.hpp"

#include <stdexcept>

namespace kivo::agent::testing {

void ScriptedClient::answer(core::Json reply) {
  // A fixed reply becomes a step too, so answers and acting steps share one order.
  steps_.push_back([reply = std::move(reply)] { return reply; });
}

void ScriptedClient::step(Step step) { steps_.push_back(std::move(step)); }

// The request is recorded before the script is consulted, so a call that throws is seen as well.
// The step leaves the queue before it runs, so a throwing step is not repeated by the next call.
core::Json ScriptedClient::chat(const core::Json& messages, const core::Json& tools, const model::AbortCheck& check) {
  abort = check;
  seen_messages.push_back(messages);
  seen_tools.push_back(tools);
  if (steps_.empty()) throw std::logic_error("the script has no more replies");
  Step next = std::move(steps_.front());
  steps_.pop_front();
  return next();
}

core::Json tool_call(const std::string& id, const std::string& name, const std::string& arguments) {
  return core::Json::object(
      {{"id", id}, {"type", "function"}, {"function", core::Json::object({{"name", name}, {"arguments", arguments}})}});
}

core::Json reply_with_calls(core::Json calls, core::Json content) {
  return core::Json::object({{"content", std::move(content)}, {"tool_calls", std::move(calls)}});
}

}  // namespace kivo::agent::testing
