#pragma once
// The sign-in table family: one session per device sign-in, its refresh tokens (a rotation chain) and
// its access tokens. Tokens are random values kept only as SHA-256 hashes.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivo::account_service {

class Database;

struct TokenPolicy {
  double access_ttl_seconds = 900;
  double refresh_ttl_seconds = 30.0 * 24 * 3600;
};

struct IssuedTokens {
  std::string access_token;
  std::string refresh_token;
  std::string session_id;
  std::string user_id;
  long long expires_in = 0;
};

struct SessionRecord {
  std::string id;
  std::string user_id;
  std::string device_name;
  std::string client_address;
  std::string created_at;
  std::string last_seen_at;
};

enum class RefreshOutcome {
  Rotated,  // tokens issued
  Unknown,  // no such token (or its session was ended)
  Expired,  // the token's lifetime has passed
  Reused,   // an already rotated token: the whole session has been revoked
};

struct RefreshResult {
  RefreshOutcome outcome = RefreshOutcome::Unknown;
  IssuedTokens tokens;  // set when Rotated
};

struct AccessGrant {
  std::string user_id;
  std::string session_id;
};

class SessionStore {
 public:
  SessionStore(Database& db, TokenPolicy policy) : db_(db), policy_(policy) {}
  const TokenPolicy& policy() const { return policy_; }

  IssuedTokens open(const std::string& user_id, const std::string& device_name, const std::string& client_address,
                    double now);
  // Rotates the refresh token: the presented one stops working and a new pair is issued. A token that
  // was already rotated means two holders share it, so the session ends for both.
  RefreshResult refresh(const std::string& refresh_token, const std::string& device_name,
                        const std::string& client_address, double now);
  // The session of a valid access token of an enabled user; refreshes its last-seen time now and then.
  std::optional<AccessGrant> authenticate(const std::string& access_token, double now);

  // Ends the session the refresh token belongs to (current or rotated); false when none.
  bool revoke_by_refresh_token(const std::string& refresh_token, const std::string& reason, double now);
  bool revoke(const std::string& user_id, const std::string& session_id, const std::string& reason, double now);
  int revoke_others(const std::string& user_id, const std::string& keep_session_id, const std::string& reason,
                    double now);
  int revoke_all(const std::string& user_id, const std::string& reason, double now);

  std::vector<SessionRecord> active(const std::string& user_id);
  std::optional<SessionRecord> find(const std::string& session_id);
  bool is_active(const std::string& session_id);

 private:
  IssuedTokens issue(const std::string& session_id, const std::string& user_id, double now);
  void end_session(const std::string& session_id, const std::string& reason, double now);
  void purge_now_and_then(double now);

  Database& db_;
  TokenPolicy policy_;
  std::mutex purge_mutex_;
  double last_purge_ = 0;  // guarded by purge_mutex_
};

}  // namespace kivo::account_service
