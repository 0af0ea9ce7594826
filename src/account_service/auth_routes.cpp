// Sign-in endpoints: register, login, refresh, logout. None takes a bearer token.
#include <cmath>

#include "account_service/service.hpp"
#include "account_service/validation.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

// Builds the one answer shape that register, login and refresh share, so a client can handle all
// three alike. The refresh answer carries a refresh_token as well, which the client must store in
// place of the one it sent.
core::Json sign_in_answer(const IssuedTokens& tokens, const UserRecord& user) {
  core::Json body = core::Json::object();
  body["access_token"] = tokens.access_token;
  body["refresh_token"] = tokens.refresh_token;
  body["token_type"] = "bearer";
  body["expires_in"] = tokens.expires_in;
  body["session_id"] = tokens.session_id;
  body["user"] = user_json(user);
  return body;
}

// Only register and login apply this default. The refresh handler passes the device name on as
// read, even when it is empty.
std::string device_or_default(const std::string& name) { return name.empty() ? DEFAULT_DEVICE_NAME : name; }

// Rounds up so that the caller is not told to come back too early: 61 seconds gives ceil(1.02) = 2
// minutes, and 0 seconds still gives 1.
long long whole_minutes(double seconds) {
  return std::max<long long>(1, static_cast<long long>(std::ceil(seconds / 60.0)));
}

// Turns a limiter refusal into a 429. The message and the Retry-After header both derive from
// check.wait_seconds, rounded up and at least 1, so a wait of 0.2 seconds is reported as 1.
[[noreturn]] void refuse_login(const LoginCheck& check) {
  const long long seconds = std::max<long long>(1, static_cast<long long>(std::ceil(check.wait_seconds)));
  std::string message;
  switch (check.refusal) {
    case LoginRefusal::Slowed:
      // The test uses the rounded seconds: 59.5 becomes 60 and is worded as 1 minute, while 42.3
      // is worded as 43 seconds.
      message = seconds < 60
                    ? "该账号登录失败次数过多，请 " + std::to_string(seconds) + " 秒后再试"
                    : "该账号登录失败次数过多，请 " + std::to_string(whole_minutes(check.wait_seconds)) + " 分钟后再试";
      break;
    case LoginRefusal::Locked:
      message = "该账号登录失败次数过多，已暂时锁定，请 " + std::to_string(whole_minutes(check.wait_seconds)) +
                " 分钟后再试，或在曾登录过的设备上登录";
      break;
    default:
      message = "登录失败次数过多，请 " + std::to_string(whole_minutes(check.wait_seconds)) + " 分钟后再试";
  }
  throw ApiError(429, message, {{"Retry-After", std::to_string(seconds)}});
}

// Reads and checks every field first, then hashes, then writes the user, the legal acceptance and
// the first session in one transaction. An exception before commit() rolls all of them back, so no
// account is left without its acceptance record.
ApiResponse register_user(AccountService& service, ApiRequest& request) {
  BodyReader reader(request.body());
  std::string username = read_new_username(reader);
  auto password = reader.required_text("password");
  check_new_password(reader, password);
  std::string display_name = core::text::trim(reader.optional_text("display_name"));
  if (core::text::length(display_name) > DISPLAY_NAME_MAX_CHARS) {
    reader.add_error("display_name", "昵称不能超过 64 个字符");
  }
  std::string device_name = read_device_name(reader);
  std::string device_id = read_device_id(reader);
  LegalAcceptance legal = read_legal_acceptance(reader);
  reader.finish();
  if (display_name.empty()) display_name = username;

  Store& store = service.store();
  // Checked before the costly hash; the unique index still decides a race.
  if (store.users.find_by_username(username)) throw ApiError(409, "用户名已被注册");
  // Hashing happens before the transaction opens, because a serial transaction would make other
  // writers wait for the whole hash.
  std::string password_hash = service.hasher().hash(*password);

  Transaction transaction(store.db);
  UserRecord user;
  try {
    user = store.users.create(username, display_name, password_hash, iso_from_unix(request.now));
  } catch (const UsernameTaken&) {
    // Reached when another request took the name between the lookup above and this insert. The
    // client gets the same 409 in both cases.
    throw ApiError(409, "用户名已被注册");
  }
  store.users.record_legal(user.id, legal, user.created_at, request.client_address());
  IssuedTokens tokens =
      store.sessions.open(user.id, device_or_default(device_name), request.client_address(), request.now);
  service.limiter().remember_device(user.id, device_id);
  transaction.commit();
  // The record in memory predates the later writes, so the row is read again for the answer. If
  // the lookup finds nothing, the record from create() is used.
  user = store.users.find_by_id(user.id).value_or(user);
  return {201, sign_in_answer(tokens, user), {}};
}

// The order matters: limiter check, password check, then account state. A refused attempt costs no
// hash, and the reason an account is disabled is told only to someone who gave the right password.
ApiResponse login(AccountService& service, ApiRequest& request) {
  BodyReader reader(request.body());
  auto username = reader.required_text("username");
  auto password = reader.required_text("password");
  std::string device_name = read_device_name(reader);
  std::string device_id = read_device_id(reader);
  reader.finish();

  // The trimmed name serves both the lookup and the limiter, so extra spaces around a name do not
  // start a separate failure count.
  std::string name = core::text::trim(*username);
  const std::string& address = request.client_address();
  LoginLimiter& limiter = service.limiter();
  Store& store = service.store();
  auto user = store.users.find_by_username(name);
  // Without a matching user there is no id to look up, so the device counts as unknown.
  bool known_device = user && limiter.is_known_device(user->id, device_id);
  if (LoginCheck check = limiter.check(name, address, known_device); check.refusal != LoginRefusal::None) {
    refuse_login(check);
  }
  bool valid = false;
  if (user) {
    valid = service.hasher().verify(user->password_hash, *password);
  } else {
    // Spends a verification on unknown names too, so that response time does not reveal whether an
    // account exists. The result is ignored and valid stays false.
    service.hasher().verify_dummy(*password);
  }
  if (!valid) {
    limiter.record_failure(name, address);
    throw ApiError(401, MSG_BAD_CREDENTIALS);
  }
  // Runs before the account-state checks, so a correct password clears the failures even if the
  // account turns out to be disabled.
  limiter.reset(name, address);
  if (user->disabled) throw ApiError(403, "账号已停用，请联系管理员");
  if (store.orgs.is_recycled(user->id)) throw ApiError(403, "该账号已被企业管理员停用，请联系企业管理员");
  IssuedTokens tokens = store.sessions.open(user->id, device_or_default(device_name), address, request.now);
  // Placed after all refusals, so an attempt that opens no session does not make its device a
  // known one.
  limiter.remember_device(user->id, device_id);
  return {200, sign_in_answer(tokens, *user), {}};
}

// Exchanges a refresh token for new tokens. Reuse of a rotated token is logged, but the client
// sees the same 401 as for any other outcome except Rotated.
ApiResponse refresh(AccountService& service, ApiRequest& request) {
  BodyReader reader(request.body());
  auto token = reader.required_text("refresh_token");
  std::string device_name = read_device_name(reader);
  std::string device_id = read_device_id(reader);
  reader.finish();

  Store& store = service.store();
  RefreshResult result = store.sessions.refresh(*token, device_name, request.client_address(), request.now);
  if (result.outcome == RefreshOutcome::Reused) {
    service.log("refresh token presented again after rotation; its sign-in session was ended (client " +
                request.client_address() + ")");
  }
  if (result.outcome != RefreshOutcome::Rotated) throw ApiError(401, MSG_TOKEN_INVALID);
  auto user = store.users.find_by_id(result.tokens.user_id);
  if (!user) throw ApiError(401, MSG_TOKEN_INVALID);
  service.limiter().remember_device(user->id, device_id);
  return {200, sign_in_answer(result.tokens, *user), {}};
}

ApiResponse logout(AccountService& service, ApiRequest& request) {
  BodyReader reader(request.body());
  std::string token = reader.optional_text("refresh_token");
  reader.finish();
  bool ended = false;
  // A missing token skips the store call and still answers 200 with ended set to false.
  if (!token.empty()) ended = service.store().sessions.revoke_by_refresh_token(token, "logout", request.now);
  // Signing out is idempotent: an unknown or already ended token is not an error for the client.
  core::Json body = core::Json::object();
  body["ok"] = true;
  body["ended"] = ended;
  return {200, body, {}};
}

}  // namespace

// The handlers capture a plain pointer, so the service must outlive the route table.
void add_auth_routes(RouteTable& routes, AccountService& service) {
  AccountService* s = &service;
  routes.add({"POST", "/api/auth/register", false, [s](ApiRequest& r) { return register_user(*s, r); }});
  routes.add({"POST", "/api/auth/login", false, [s](ApiRequest& r) { return login(*s, r); }});
  routes.add({"POST", "/api/auth/refresh", false, [s](ApiRequest& r) { return refresh(*s, r); }});
  routes.add({"POST", "/api/auth/logout", false, [s](ApiRequest& r) { return logout(*s, r); }});
}

}  // namespace kivo::account_service
