#pragma once
// Failed sign-ins, counted in the database so that every instance of the service on one file sees the
// same counts. Two limits: a name tried from one address (a few failures, then that pair waits), and a
// name tried from anywhere (more failures slow every further try, many lock the account for a while).
// A device that has signed in to the account before is spared the account-wide limits, so an attack
// from many addresses does not shut the owner out.
#include <mutex>
#include <string>

#include "account_service/clock.hpp"

namespace kivo::account_service {

class Database;

struct LoginLimitPolicy {
  // One name from one address.
  int max_failures = 5;
  double window_seconds = 900;
  // One name from any address. From the slow_after-th failure in the window on, each try waits
  // slow_base_seconds, doubled for every further failure up to slow_max_seconds; lock_after failures
  // lock the name until the oldest of them that still count leaves the window.
  int account_slow_after = 10;
  int account_lock_after = 20;
  double account_window_seconds = 3600;
  double slow_base_seconds = 2;
  double slow_max_seconds = 300;
  // How long a device that signed in stays known without signing in again.
  double known_device_seconds = 90.0 * 24 * 3600;
};

enum class LoginRefusal {
  None,
  Address,  // this name from this address
  Slowed,   // this name from any address: too soon after the last failure
  Locked,   // this name from any address: locked for a while
};

struct LoginCheck {
  LoginRefusal refusal = LoginRefusal::None;
  double wait_seconds = 0;  // > 0 exactly when refused
};

class LoginLimiter {
 public:
  LoginLimiter(Database& db, LoginLimitPolicy policy, Clock clock);

  // Whether this name may be tried from this address now. `known_device`: the request comes from a
  // device that signed in to this account before (see is_known_device).
  LoginCheck check(const std::string& username, const std::string& address, bool known_device);
  void record_failure(const std::string& username, const std::string& address);
  // After a success: the failures of this name from this address no longer count.
  void reset(const std::string& username, const std::string& address);

  // A device is known by an identifier the client keeps and sends with its sign-ins; only its hash
  // is stored. An empty identifier is never known.
  bool is_known_device(const std::string& user_id, const std::string& device_id);
  void remember_device(const std::string& user_id, const std::string& device_id);

  const LoginLimitPolicy& policy() const { return policy_; }

 private:
  void prune_now_and_then(double now);

  Database& db_;
  LoginLimitPolicy policy_;
  Clock clock_;
  std::mutex prune_mutex_;
  double last_prune_ = 0;  // guarded by prune_mutex_
};

}  // namespace kivo::account_service
