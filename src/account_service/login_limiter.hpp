#pragma once
// Counts failed logins per user name and client address in a sliding window; once the limit is reached,
// that pair is refused until the oldest failure leaves the window. Kept in memory: a restart forgets it.
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "account_service/clock.hpp"

namespace kivo::account_service {

struct LoginLimitPolicy {
  int max_failures = 5;
  double window_seconds = 900;
};

class LoginLimiter {
 public:
  LoginLimiter(LoginLimitPolicy policy, Clock clock) : policy_(policy), clock_(std::move(clock)) {}

  // Seconds until the pair may try again; 0 when it may try now.
  double blocked_for(const std::string& username, const std::string& address);
  void record_failure(const std::string& username, const std::string& address);
  void reset(const std::string& username, const std::string& address);
  const LoginLimitPolicy& policy() const { return policy_; }

 private:
  static std::string key(const std::string& username, const std::string& address);
  void forget_old(std::deque<double>& failures, double now) const;
  void prune(double now);

  LoginLimitPolicy policy_;
  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<double>> failures_;
};

}  // namespace kivo::account_service
