#pragma once
// One model turn for the team chat: the organisation's model spoken to with the program's own wire rules
// (the request window, chat completions or the messages interface by the model's protocol, no streaming).
// A failure carries a short Chinese text of ours, never the provider's body, address or key.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "account_service/team_store.hpp"
#include "core/json.hpp"

namespace kivo::account_service {

struct GatewayAnswer {
  core::Json message;  // the assistant message: `content` and optionally `tool_calls`
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
};

class GatewayFailure : public std::runtime_error {
 public:
  GatewayFailure(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

inline constexpr size_t MAX_PROVIDER_ANSWER_BYTES = size_t{16} << 20;

GatewayAnswer call_org_model(const OrgModel& model, const std::string& api_key, const core::Json& messages,
                             const core::Json& tools, int timeout_seconds);

}  // namespace kivo::account_service
