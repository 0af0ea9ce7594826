/*
 * Keeps sign-in sessions and their tokens in the database. Opening a session and rotating a
 * refresh token both issue a token pair, and the revoking calls and a detected reuse all end
 * sessions through one helper that also deletes the tokens. Changes that span several statements
 * run in a transaction that is rolled back unless committed, so an early return leaves nothing
 * half done. Callers pass the time in as Unix seconds, and one call uses that same value
 * throughout.
 */
#include "account_service/session_store.hpp"

#include "account_service/clock.hpp"
#include "account_service/database.hpp"
#include "core/hash.hpp"
#include "core/random.hpp"

namespace kivo::account_service {

namespace {

// Limits last-seen writes from authenticate(), which would otherwise add a database write to each
// request of a busy client.
constexpr double LAST_SEEN_RESOLUTION_SECONDS = 60;
constexpr double PURGE_INTERVAL_SECONDS = 300;
// When a rotated refresh token may be presented again while what its rotation issued is unused: not at
// once (two users of one token at the same moment hold a copy), but after a client's time-out or a broken
// connection could have told it that the answer was lost.
constexpr double LOST_ANSWER_AFTER_SECONDS = 1;
constexpr double LOST_ANSWER_GRACE_SECONDS = 120;

// The hash has no salt, so the same token gives the same text each time and can be looked up by
// equality.
std::string token_hash(const std::string& token) { return core::sha256_hex(token); }

// The column numbers follow the order of SESSION_COLUMNS, and the values fill SessionRecord in its
// field order; change all three together.
SessionRecord read_session(const Statement& row) {
  return {row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5)};
}

constexpr const char* SESSION_COLUMNS = "id, user_id, device_name, client_address, created_at, last_seen_at";

}  // namespace

// Writes two rows, so callers run it inside their transaction. The returned struct is the only
// place the plain tokens exist, as the tables get their hashes. issued_unix takes the caller's
// `now`, which refresh() relies on to find the tokens a rotation issued.
IssuedTokens SessionStore::issue(const std::string& session_id, const std::string& user_id, double now) {
  IssuedTokens tokens;
  tokens.session_id = session_id;
  tokens.user_id = user_id;
  tokens.access_token = core::new_token(32);
  tokens.refresh_token = core::new_token(32);
  tokens.expires_in = static_cast<long long>(policy_.access_ttl_seconds);
  db_.run("INSERT INTO access_tokens (token_hash, session_id, expires_unix) VALUES (?, ?, ?)",
          {token_hash(tokens.access_token), session_id, now + policy_.access_ttl_seconds});
  db_.run("INSERT INTO refresh_tokens (token_hash, session_id, issued_unix, expires_unix) VALUES (?, ?, ?, ?)",
          {token_hash(tokens.refresh_token), session_id, now, now + policy_.refresh_ttl_seconds});
  return tokens;
}

// The purge runs before the transaction, so its deletes stand even if opening the session fails.
// The tokens are returned only after the commit, so a caller never holds a pair that was rolled
// back.
IssuedTokens SessionStore::open(const std::string& user_id, const std::string& device_name,
                                const std::string& client_address, double now) {
  purge_now_and_then(now);
  // Only new rows: nothing another transaction could change under this one.
  Transaction transaction(db_, Transaction::Order::RowLocks);
  std::string session_id = core::new_id();
  std::string at = iso_from_unix(now);
  db_.run(
      "INSERT INTO sessions (id, user_id, device_name, client_address, created_at, last_seen_at, last_seen_unix) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {session_id, user_id, device_name, client_address, at, at, now});
  IssuedTokens tokens = issue(session_id, user_id, now);
  transaction.commit();
  return tokens;
}

RefreshResult SessionStore::refresh(const std::string& refresh_token, const std::string& device_name,
                                    const std::string& client_address, double now) {
  purge_now_and_then(now);
  // The session row is the family's lock: rotations and reuse checks of one family run one after another
  // (on every instance), and each then reads what the one before it committed. Sessions of other
  // families go on in parallel.
  Transaction transaction(db_, Transaction::Order::RowLocks);
  {
    std::string sql = "SELECT s.id FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?";
    sql += for_update(db_, "s");
    auto family = db_.prepare(sql);
    family.bind({token_hash(refresh_token)});
    // The default outcome is Unknown. The surrounding block also closes this statement before the
    // next one is prepared.
    if (!family.step()) return {};
  }
  // Reads the token's state only now that the session row is locked, because a rotation this call
  // waited for may have changed it. Ended sessions and disabled users match no row and come back
  // as Unknown.
  auto statement = db_.prepare(
      "SELECT r.session_id, r.expires_unix, r.rotated_unix, s.user_id FROM refresh_tokens r "
      "JOIN sessions s ON s.id = r.session_id JOIN users u ON u.id = s.user_id "
      "WHERE r.token_hash = ? AND s.revoked_at IS NULL AND u.disabled = 0");
  statement.bind({token_hash(refresh_token)});
  if (!statement.step()) return {};
  std::string session_id = statement.text(0);
  double expires = statement.real(1);
  bool rotated = !statement.is_null(2);
  std::string user_id = statement.text(3);

  RefreshResult result;
  // Both ends count: for a token rotated at 1000, a retry is considered from 1001 to 1120. At
  // 1000.5 or 1121 the token is treated as reused.
  if (rotated && now - statement.real(2) >= LOST_ANSWER_AFTER_SECONDS &&
      now - statement.real(2) <= LOST_ANSWER_GRACE_SECONDS) {
    // The answer to a rotation can be lost after its commit (the service stopped, the connection broke),
    // and the client then presents the token it still holds. While nothing issued since has been used,
    // that is a retry: the unused successors are withdrawn and a fresh pair is issued below.
    const double rotated_at = statement.real(2);
    // A successor counts as used once it has been rotated itself. The comparison includes equality
    // because a rotation stamps the old token's rotated_unix and the new token's issued_unix with
    // the same `now`.
    auto used = db_.prepare(
        "SELECT 1 FROM refresh_tokens WHERE session_id = ? AND issued_unix >= ? AND rotated_unix IS NOT NULL");
    used.bind({session_id, rotated_at});
    if (!used.step()) {
      // Example: a token issued at 900 and rotated at 1000 comes back at 1030. Its successor
      // issued at 1000 is deleted, the token's own row stays, and the update below moves its
      // rotated_unix to 1030, so the retry window starts anew.
      db_.run("DELETE FROM refresh_tokens WHERE session_id = ? AND issued_unix >= ?", {session_id, rotated_at});
      rotated = false;
    }
  }
  // Checked before expiry, so an old rotated token still ends the session while its row exists.
  // The commit is needed here although the call refuses the token, or the revocation would be
  // rolled back.
  if (rotated) {
    end_session(session_id, "refresh_token_reused", now);
    transaction.commit();
    result.outcome = RefreshOutcome::Reused;
    return result;
  }
  // Returning without a commit also restores any successors withdrawn above.
  if (expires <= now) {
    result.outcome = RefreshOutcome::Expired;
    return result;
  }
  // The rotated row is marked rather than deleted, so that presenting it again can be recognised.
  db_.run("UPDATE refresh_tokens SET rotated_unix = ? WHERE token_hash = ?", {now, token_hash(refresh_token)});
  std::string at = iso_from_unix(now);
  // An empty device name means the client sent none, and the stored one is kept.
  if (device_name.empty()) {
    db_.run("UPDATE sessions SET last_seen_at = ?, last_seen_unix = ?, client_address = ? WHERE id = ?",
            {at, now, client_address, session_id});
  } else {
    db_.run(
        "UPDATE sessions SET last_seen_at = ?, last_seen_unix = ?, client_address = ?, device_name = ? "
        "WHERE id = ?",
        {at, now, client_address, device_name, session_id});
  }
  result.tokens = issue(session_id, user_id, now);
  result.outcome = RefreshOutcome::Rotated;
  transaction.commit();
  return result;
}

// The expiry test is strict: a token that expires at 1900 is refused at 1900. The lock covers both
// the lookup and the last-seen update.
std::optional<AccessGrant> SessionStore::authenticate(const std::string& access_token, double now) {
  auto guard = db_.lock();
  auto statement = db_.prepare(
      "SELECT s.id, s.user_id, s.last_seen_unix FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
      "JOIN users u ON u.id = s.user_id "
      "WHERE a.token_hash = ? AND a.expires_unix > ? AND s.revoked_at IS NULL AND u.disabled = 0");
  statement.bind({token_hash(access_token), now});
  if (!statement.step()) return std::nullopt;
  AccessGrant grant{statement.text(1), statement.text(0)};
  // With a last-seen time of 1000, a request at 1059 writes nothing and one at 1060 updates the
  // row.
  if (now - statement.real(2) >= LAST_SEEN_RESOLUTION_SECONDS) {
    db_.run("UPDATE sessions SET last_seen_at = ?, last_seen_unix = ? WHERE id = ?",
            {iso_from_unix(now), now, grant.session_id});
  }
  return grant;
}

// Needs the caller's transaction to keep its three statements together. The revoked_at condition
// preserves the time and reason of the first ending.
void SessionStore::end_session(const std::string& session_id, const std::string& reason, double now) {
  db_.run("UPDATE sessions SET revoked_at = ?, revoke_reason = ? WHERE id = ? AND revoked_at IS NULL",
          {iso_from_unix(now), reason, session_id});
  // Tokens of an ended session can never work again; only the session row stays for the record.
  db_.run("DELETE FROM access_tokens WHERE session_id = ?", {session_id});
  db_.run("DELETE FROM refresh_tokens WHERE session_id = ?", {session_id});
}

// Rotated tokens match too, since their rows stay. Ending the session deletes them, so a second
// call with the same token returns false.
bool SessionStore::revoke_by_refresh_token(const std::string& refresh_token, const std::string& reason, double now) {
  Transaction transaction(db_);
  auto statement = db_.prepare("SELECT session_id FROM refresh_tokens WHERE token_hash = ?");
  statement.bind({token_hash(refresh_token)});
  if (!statement.step()) return false;
  end_session(statement.text(0), reason, now);
  transaction.commit();
  return true;
}

// Matching on user_id as well keeps one user from ending another's session by its id; that case
// returns false, like an unknown or ended session.
bool SessionStore::revoke(const std::string& user_id, const std::string& session_id, const std::string& reason,
                          double now) {
  Transaction transaction(db_);
  auto statement = db_.prepare("SELECT 1 FROM sessions WHERE id = ? AND user_id = ? AND revoked_at IS NULL");
  statement.bind({session_id, user_id});
  if (!statement.step()) return false;
  end_session(session_id, reason, now);
  transaction.commit();
  return true;
}

int SessionStore::revoke_others(const std::string& user_id, const std::string& keep_session_id,
                                const std::string& reason, double now) {
  Transaction transaction(db_);
  std::vector<std::string> ids;
  {
    // The ids are collected first, so this query is finished before end_session() updates the
    // table it reads.
    auto statement = db_.prepare("SELECT id FROM sessions WHERE user_id = ? AND id <> ? AND revoked_at IS NULL");
    statement.bind({user_id, keep_session_id});
    while (statement.step()) ids.push_back(statement.text(0));
  }
  for (const auto& id : ids) end_session(id, reason, now);
  transaction.commit();
  return static_cast<int>(ids.size());
}

int SessionStore::revoke_all(const std::string& user_id, const std::string& reason, double now) {
  return revoke_others(user_id, "", reason, now);
}

std::vector<SessionRecord> SessionStore::active(const std::string& user_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(std::string("SELECT ") + SESSION_COLUMNS +
                               " FROM sessions WHERE user_id = ? AND revoked_at IS NULL "
                               "ORDER BY last_seen_unix DESC, created_at DESC");
  statement.bind({user_id});
  std::vector<SessionRecord> sessions;
  while (statement.step()) sessions.push_back(read_session(statement));
  return sessions;
}

// Unlike active(), this also returns sessions that have ended.
std::optional<SessionRecord> SessionStore::find(const std::string& session_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(std::string("SELECT ") + SESSION_COLUMNS + " FROM sessions WHERE id = ?");
  statement.bind({session_id});
  if (!statement.step()) return std::nullopt;
  return read_session(statement);
}

bool SessionStore::is_active(const std::string& session_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare("SELECT 1 FROM sessions WHERE id = ? AND revoked_at IS NULL");
  statement.bind({session_id});
  return statement.step();
}

// The time is claimed under the mutex before deleting, so concurrent callers skip the work, and
// the mutex is free again before the database is used. After a purge at 1000, a call at 1299
// returns at once and one at 1300 purges. Expired tokens are refused elsewhere anyway; this only
// keeps the tables small, and session rows stay.
void SessionStore::purge_now_and_then(double now) {
  {
    std::lock_guard lock(purge_mutex_);
    if (now - last_purge_ < PURGE_INTERVAL_SECONDS) return;
    last_purge_ = now;
  }
  db_.run("DELETE FROM access_tokens WHERE expires_unix <= ?", {now});
  db_.run("DELETE FROM refresh_tokens WHERE expires_unix <= ?", {now});
}

}  // namespace kivo::account_service
