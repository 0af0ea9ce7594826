#include "account_service/login_limiter.hpp"

#include "core/text.hpp"

namespace kivo::account_service {

namespace {
constexpr size_t PRUNE_THRESHOLD = 10000;
}

std::string LoginLimiter::key(const std::string& username, const std::string& address) {
  return core::text::casefold(core::text::trim(username)) + '\n' + address;
}

void LoginLimiter::forget_old(std::deque<double>& failures, double now) const {
  while (!failures.empty() && failures.front() <= now - policy_.window_seconds) failures.pop_front();
}

double LoginLimiter::blocked_for(const std::string& username, const std::string& address) {
  if (policy_.max_failures <= 0) return 0;
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key(username, address));
  if (it == failures_.end()) return 0;
  double now = clock_();
  forget_old(it->second, now);
  if (static_cast<int>(it->second.size()) < policy_.max_failures) return 0;
  return it->second.front() + policy_.window_seconds - now;
}

void LoginLimiter::record_failure(const std::string& username, const std::string& address) {
  if (policy_.max_failures <= 0) return;
  std::lock_guard lock(mutex_);
  double now = clock_();
  if (failures_.size() >= PRUNE_THRESHOLD) prune(now);
  auto& failures = failures_[key(username, address)];
  forget_old(failures, now);
  failures.push_back(now);
  // Only the newest failures decide when the pair is free again.
  while (static_cast<int>(failures.size()) > policy_.max_failures) failures.pop_front();
}

void LoginLimiter::reset(const std::string& username, const std::string& address) {
  std::lock_guard lock(mutex_);
  failures_.erase(key(username, address));
}

void LoginLimiter::prune(double now) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    forget_old(it->second, now);
    it = it->second.empty() ? failures_.erase(it) : std::next(it);
  }
}

}  // namespace kivo::account_service
