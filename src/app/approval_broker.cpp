/*
 * Holds a caller in request until another thread answers, everything pending is denied, or the
 * wait limit passes. request files an entry under a new id and emits that id; resolve finds the
 * entry by it, writes the decision, then sets the signal request sleeps on. One mutex guards both
 * maps and each entry's decision, and is released while emitting and waiting so that answers can
 * get in. An "hour" answer leaves a grant that lets later requests of its kind through at once,
 * unless they are high-risk.
 */
#include "app/approval_broker.hpp"

#include <algorithm>
#include <vector>

#include "core/random.hpp"

namespace kivo::app {

bool ApprovalBroker::request(const std::string& kind, const std::string& detail, const Emit& emit,
                             tools::HighRisk high_risk) {
  return request(kind, detail, emit, high_risk, core::Json(nullptr));
}

bool ApprovalBroker::request(const std::string& kind, const std::string& detail, const Emit& emit,
                             tools::HighRisk high_risk, const core::Json& preview) {
  const bool high = high_risk == tools::HighRisk::Yes;
  {
    std::lock_guard lock(lock_);
    auto grant = grants_.find(kind);
    if (!high && grant != grants_.end() && grant->second > Clock::now()) return true;
  }
  std::string id = core::new_token(18);
  auto entry = std::make_shared<Pending>();
  entry->kind = kind;
  entry->high_risk = high_risk;
  {
    std::lock_guard lock(lock_);
    pending_[id] = entry;
  }
  auto forget = [&] {
    std::lock_guard lock(lock_);
    pending_.erase(id);
  };
  try {
    core::Json payload{{"id", id}, {"kind", kind}, {"detail", detail}, {"high_risk", high}};
    if (!preview.is_null()) payload["preview"] = preview;
    emit("approval", payload);
  } catch (...) {
    // Without this, a failed emit would leave an entry that pending_count still counts.
    forget();
    throw;
  }
  // The outcome of the wait is not needed: an unanswered entry still holds its initial "deny".
  entry->signal.wait_for(wait_limit_);
  std::string decision;
  {
    std::lock_guard lock(lock_);
    // Erasing and reading share one lock, so an answer landing just after the wait ends still
    // counts, and a later one finds no entry.
    pending_.erase(id);
    decision = entry->decision;
    if (decision == "hour" && !high) grants_[kind] = Clock::now() + GRANT_LENGTH;
  }
  return decision == "once" || decision == "hour";
}

bool ApprovalBroker::resolve(const std::string& approval_id, const std::string& decision) {
  if (decision != "deny" && decision != "hour" && decision != "once") return false;
  std::lock_guard lock(lock_);
  auto it = pending_.find(approval_id);
  // An entry already answered (or denied by a cancellation) waits only to be collected: a later
  // answer must not turn a cancellation's "deny" into an allowance.
  if (it == pending_.end() || it->second->signal.is_set()) return false;
  if (decision == "hour" && it->second->high_risk == tools::HighRisk::Yes) return false;
  it->second->decision = decision;
  it->second->signal.set();
  return true;
}

void ApprovalBroker::cancel_pending() {
  std::lock_guard lock(lock_);
  for (auto& [id, entry] : pending_) {
    entry->decision = "deny";
    entry->signal.set();
  }
}

size_t ApprovalBroker::pending_count() const {
  std::lock_guard lock(lock_);
  return pending_.size();
}

core::Json ApprovalBroker::active_grants() const {
  std::vector<std::pair<long long, std::string>> live;
  {
    std::lock_guard hold(lock_);
    const auto now = Clock::now();
    for (const auto& [kind, until] : grants_) {
      if (until <= now) continue;
      // Rounded up, so a grant in force never reads as 0 seconds.
      auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
      // Seconds come first in the pair so that the sort orders by expiry, then by kind.
      live.emplace_back(left, kind);
    }
  }
  std::sort(live.begin(), live.end());
  core::Json grants = core::Json::array();
  for (const auto& [left, kind] : live) grants.push_back(core::Json{{"kind", kind}, {"expires_in", left}});
  return core::Json{{"grants", std::move(grants)}};
}

bool ApprovalBroker::revoke_grant(const std::string& kind) {
  std::lock_guard hold(lock_);
  auto found = grants_.find(kind);
  if (found == grants_.end()) return false;
  // Expired grants are not swept from the map, so one can be erased here and still be reported as
  // false.
  bool live = found->second > Clock::now();
  grants_.erase(found);
  return live;
}

}  // namespace kivo::app
