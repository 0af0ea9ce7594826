/*
 * Decides from stored failure times whether a sign-in may be tried now, and remembers devices that
 * signed in. check only reads: the caller reports each failed try through record_failure and
 * clears a pair with reset after a success. Every query on failures uses the name as account_key
 * gives it, so writes and reads meet on the same rows. Old rows are removed as a side effect of
 * record_failure, and all times are seconds from clock_.
 */
#include "account_service/login_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "account_service/database.hpp"
#include "account_service/user_store.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

constexpr double PRUNE_INTERVAL_SECONDS = 60;

std::string account_key(const std::string& username) { return login_key(core::text::trim(username)); }

// The failure time `index` places back from the newest (0 = newest) within the window, if there is one.
std::optional<double> nth_newest(Database& db, const std::string& key, const std::string* address, double since,
                                 int index) {
  std::string sql = "SELECT failed_unix FROM login_failures WHERE account_key = ? AND failed_unix > ?";
  std::vector<Value> values = {key, since};
  if (address) {
    sql += " AND client_address = ?";
    values.emplace_back(*address);
  }
  // OFFSET skips the newer failures: index 4 returns the fifth newest, and no row at all means
  // that fewer than five lie in the window, so a limit of five is not reached.
  sql += " ORDER BY failed_unix DESC LIMIT 1 OFFSET ?";
  values.emplace_back(int64_t{index});
  auto statement = db.prepare(sql);
  statement.bind(values);
  if (!statement.step()) return std::nullopt;
  return statement.real(0);
}

}  // namespace

LoginLimiter::LoginLimiter(Database& db, LoginLimitPolicy policy, Clock clock)
    : db_(db), policy_(policy), clock_(std::move(clock)) {}

LoginCheck LoginLimiter::check(const std::string& username, const std::string& address, bool known_device) {
  const double now = clock_();
  const std::string key = account_key(username);
  auto guard = db_.lock();
  LoginCheck result;
  auto refuse = [&](LoginRefusal refusal, double until) {
    // A limit replaces the result only when its wait is longer than the one held, which starts at
    // 0. A delay that has already passed therefore refuses nothing.
    if (until - now > result.wait_seconds) result = {refusal, until - now};
  };

  if (policy_.max_failures > 0) {
    // Only the newest failures decide when the pair is free again.
    if (auto t = nth_newest(db_, key, &address, now - policy_.window_seconds, policy_.max_failures - 1)) {
      // With 5 failures allowed in 900 seconds and failures at 0, 10, 20, 30 and 40, the fifth
      // newest is 0, so the pair is free at 900; a try at 50 is told to wait 850.
      refuse(LoginRefusal::Address, *t + policy_.window_seconds);
    }
  }
  // A known device skips the account-wide limits only; the limit for this name and address above
  // still holds.
  if (known_device) return result;

  const double since = now - policy_.account_window_seconds;
  if (policy_.account_lock_after > 0) {
    if (auto t = nth_newest(db_, key, nullptr, since, policy_.account_lock_after - 1)) {
      refuse(LoginRefusal::Locked, *t + policy_.account_window_seconds);
      return result;
    }
  }
  if (policy_.account_slow_after <= 0) return result;
  auto count =
      db_.prepare("SELECT COUNT(*), MAX(failed_unix) FROM login_failures WHERE account_key = ? AND failed_unix > ?");
  count.bind({key, since});
  if (count.step() && count.integer(0) >= policy_.account_slow_after) {
    const double steps = static_cast<double>(count.integer(0) - policy_.account_slow_after);
    // Counted from the newest failure. With the defaults, 10 failures give 2 * 2^0 = 2 seconds, 13
    // give 2 * 2^3 = 16, and 18 would give 512 but are capped at 300. Bounding the exponent at 30
    // keeps the power finite for a huge count.
    const double delay =
        std::min(policy_.slow_max_seconds, policy_.slow_base_seconds * std::pow(2.0, std::min(steps, 30.0)));
    refuse(LoginRefusal::Slowed, count.real(1) + delay);
  }
  return result;
}

void LoginLimiter::record_failure(const std::string& username, const std::string& address) {
  const double now = clock_();
  prune_now_and_then(now);
  db_.run("INSERT INTO login_failures (account_key, client_address, failed_unix) VALUES (?, ?, ?)",
          {account_key(username), address, now});
}

void LoginLimiter::reset(const std::string& username, const std::string& address) {
  // Failures of this name from other addresses stay and go on counting towards the account-wide
  // limits.
  db_.run("DELETE FROM login_failures WHERE account_key = ? AND client_address = ?", {account_key(username), address});
}

bool LoginLimiter::is_known_device(const std::string& user_id, const std::string& device_id) {
  if (device_id.empty()) return false;
  auto guard = db_.lock();
  auto statement =
      db_.prepare("SELECT 1 FROM known_devices WHERE user_id = ? AND device_hash = ? AND last_signed_in_unix > ?");
  statement.bind({user_id, core::sha256_hex(device_id), clock_() - policy_.known_device_seconds});
  return statement.step();
}

void LoginLimiter::remember_device(const std::string& user_id, const std::string& device_id) {
  if (device_id.empty()) return;
  // The upsert needs a unique key on (user_id, device_hash). Each call restarts the period for
  // which the device stays known.
  db_.run(
      "INSERT INTO known_devices (user_id, device_hash, last_signed_in_unix) VALUES (?, ?, ?) "
      "ON CONFLICT (user_id, device_hash) DO UPDATE SET last_signed_in_unix = excluded.last_signed_in_unix",
      {user_id, core::sha256_hex(device_id), clock_()});
}

void LoginLimiter::prune_now_and_then(double now) {
  {
    std::lock_guard lock(prune_mutex_);
    if (now - last_prune_ < PRUNE_INTERVAL_SECONDS) return;
    // The turn is claimed under the mutex before any row is deleted, so callers arriving meanwhile
    // return at once, and the mutex is not held during the database work.
    last_prune_ = now;
  }
  // Both limits read the same rows, so they must outlive the longer window: 3600 seconds with the
  // defaults, not 900.
  const double keep = std::max(policy_.window_seconds, policy_.account_window_seconds);
  db_.run("DELETE FROM login_failures WHERE failed_unix <= ?", {now - keep});
  db_.run("DELETE FROM known_devices WHERE last_signed_in_unix <= ?", {now - policy_.known_device_seconds});
}

}  // namespace kivo::account_service
