#pragma once
// Pending approvals of every run, and the "hour" grants that hold across conversations for this launch.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "core/sync.hpp"
#include "tools/callbacks.hpp"

namespace kivo::app {

class ApprovalBroker {
 public:
  using Clock = std::chrono::steady_clock;
  using Emit = std::function<void(const std::string& event, const core::Json& payload)>;
  static constexpr std::chrono::seconds WAIT_LIMIT{300};
  static constexpr std::chrono::seconds GRANT_LENGTH{3600};

  explicit ApprovalBroker(std::chrono::milliseconds wait_limit = WAIT_LIMIT) : wait_limit_(wait_limit) {}

  // Asks through `emit` and waits for the answer (refused after the wait limit). True to allow.
  bool request(const std::string& kind, const std::string& detail, const Emit& emit,
               tools::HighRisk high_risk = tools::HighRisk::No);
  // The same, the event also carrying `preview` when it is not null.
  bool request(const std::string& kind, const std::string& detail, const Emit& emit, tools::HighRisk high_risk,
               const core::Json& preview);
  // Records the user's answer; false for an unknown or already answered id, an unknown decision, or
  // "hour" for a high-risk one.
  bool resolve(const std::string& approval_id, const std::string& decision);
  // Answers every pending approval with "deny".
  void cancel_pending();
  size_t pending_count() const;
  // The hour grants still in force, for the page: `{"grants": [{"kind", "expires_in"}]}` in whole seconds,
  // soonest to end first.
  core::Json active_grants() const;
  // Ends the hour grant of one kind now; false when that kind had none in force.
  bool revoke_grant(const std::string& kind);

 private:
  struct Pending {
    core::Event signal;
    std::string decision = "deny";
    std::string kind;
    tools::HighRisk high_risk = tools::HighRisk::No;
  };
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::map<std::string, Clock::time_point> grants_;
  std::chrono::milliseconds wait_limit_;
};

}  // namespace kivo::app
