// Endpoints of a signed-in account: devices (sign-in sessions), key bindings, legal acceptance.
#include "account_service/service.hpp"
#include "account_service/validation.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

// Serves the signed-in user's sessions, key bindings and legal acceptance. The handlers take the
// user and session from request.grant, not from the body, so a caller's actions are tied to its
// own account. Those with a body read it through a BodyReader and call finish() before they touch
// the store. Changes to devices answer with the list as it stands afterwards, so the client needs
// no second call.
bool is_lower_hex_sha256(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Shared by the listing and both revocations. It reads the store when called, so a handler must
// revoke first and build the list second.
core::Json device_list(AccountService& service, const AccessGrant& grant) {
  core::Json items = core::Json::array();
  for (const auto& session : service.store().sessions.active(grant.user_id)) {
    core::Json item = core::Json::object();
    item["session_id"] = session.id;
    item["device_name"] = session.device_name;
    item["client_address"] = session.client_address;
    item["created_at"] = session.created_at;
    item["last_seen_at"] = session.last_seen_at;
    // Marks the session whose token made this call, so exactly the caller's own device is shown as
    // current.
    item["current"] = session.id == grant.session_id;
    items.push_back(std::move(item));
  }
  core::Json body = core::Json::object();
  body["items"] = std::move(items);
  // Counted from the body, because items has been moved from on the line above.
  body["count"] = body["items"].size();
  return body;
}

ApiResponse list_devices(AccountService& service, ApiRequest& request) {
  return {200, device_list(service, *request.grant), {}};
}

ApiResponse revoke_device(AccountService& service, ApiRequest& request) {
  const std::string& session_id = request.params["session_id"];
  const AccessGrant& grant = *request.grant;
  // The user id goes along with the session id, and a false result becomes a 404.
  if (!service.store().sessions.revoke(grant.user_id, session_id, "revoked_by_user", request.now)) {
    throw ApiError(404, "设备不存在或已退出登录");
  }
  core::Json body = device_list(service, grant);
  body["ok"] = true;
  body["revoked"] = 1;
  body["revoked_session_id"] = session_id;
  // Tells the client that it has just ended its own session; this is allowed, and the answer is
  // still sent in full.
  body["current_revoked"] = session_id == grant.session_id;
  return {200, body, {}};
}

ApiResponse revoke_other_devices(AccountService& service, ApiRequest& request) {
  BodyReader reader(request.body());
  (void)reader.optional_text("current_session_id");
  reader.finish();
  const AccessGrant& grant = *request.grant;
  // The session kept is the caller's own, proven by its token; a named id cannot spare another device.
  int revoked = service.store().sessions.revoke_others(grant.user_id, grant.session_id, "revoked_by_user", request.now);
  core::Json body = device_list(service, grant);
  body["ok"] = true;
  body["revoked"] = revoked;
  body["current_session_id"] = grant.session_id;
  return {200, body, {}};
}

// Stores which key a session uses without receiving the key: just a fingerprint and up to four
// last characters. add_error() does not leave the handler, so one pass can gather faults from
// several fields before finish() is called.
ApiResponse put_key_binding(AccountService& service, ApiRequest& request) {
  BodyReader reader(request.body());
  KeyBinding binding;
  if (auto provider = reader.required_text("provider_id")) {
    // Trimmed before both checks, so a value of blanks counts as empty and outer blanks do not use
    // up the limit of 100.
    binding.provider_id = core::text::trim(*provider);
    if (binding.provider_id.empty())
      reader.add_error("provider_id", "String should have at least 1 character", "string_too_short");
    if (core::text::length(binding.provider_id) > 100) reader.add_error("provider_id", "服务商标识过长");
  }
  binding.model = core::text::trim(reader.optional_text("model"));
  if (core::text::length(binding.model) > 200) reader.add_error("model", "模型名称过长");
  if (auto fingerprint = reader.required_text("key_fingerprint")) {
    binding.key_fingerprint = *fingerprint;
    // Neither trimmed nor lowered: a fingerprint with capitals or a stray blank is refused, so one
    // key cannot be stored under two spellings.
    if (!is_lower_hex_sha256(binding.key_fingerprint)) {
      reader.add_error("key_fingerprint", "密钥指纹必须是 64 位小写十六进制 SHA-256");
    }
  }
  if (auto last4 = reader.required_text("key_last4")) {
    binding.key_last4 = *last4;
    // Counted with core::text::length and not size(), the same measure the client uses to cut the
    // key, so non-ASCII characters fit the limit too.
    size_t length = core::text::length(binding.key_last4);
    if (length == 0 || length > 4) reader.add_error("key_last4", "密钥末四位应为 1 到 4 个字符");
  }
  reader.finish();
  // Taken from the grant, so a client cannot file a binding under another session.
  binding.session_id = request.grant->session_id;
  // The answer is built from what the store returns, not from the binding that was sent.
  KeyBinding stored = service.store().key_bindings.upsert(request.grant->user_id, binding, iso_from_unix(request.now));
  core::Json body = core::Json::object();
  body["ok"] = true;
  body["binding"] = key_binding_json(stored);
  return {200, body, {}};
}

// Records the acceptance with its time and the client's address, then answers with the user
// record. The desktop client puts this answer in place of its stored user, so it has to be the
// full record and not a short confirmation.
ApiResponse accept_legal(AccountService& service, ApiRequest& request) {
  BodyReader reader(request.body());
  LegalAcceptance legal = read_legal_acceptance(reader);
  reader.finish();
  Store& store = service.store();
  store.users.record_legal(request.grant->user_id, legal, iso_from_unix(request.now), request.client_address());
  // Read again after the write so that the answer includes the acceptance. A user who no longer
  // exists is answered like an invalid token.
  auto user = store.users.find_by_id(request.grant->user_id);
  if (!user) throw ApiError(401, MSG_TOKEN_INVALID);
  return {200, user_json(*user), {}};
}

}  // namespace

// Each handler uses request.grant without a null check, so it has to be set before the handler
// runs.
void add_account_routes(RouteTable& routes, AccountService& service) {
  // The lambdas keep this pointer, so the service must outlive the route table.
  AccountService* s = &service;
  routes.add({"GET", "/api/account/devices", true, [s](ApiRequest& r) { return list_devices(*s, r); }});
  routes.add(
      {"POST", "/api/account/devices/revoke-others", true, [s](ApiRequest& r) { return revoke_other_devices(*s, r); }});
  // The {session_id} part could also match "revoke-others", but that route is a POST and this one
  // a DELETE, so the method keeps them apart.
  routes.add(
      {"DELETE", "/api/account/devices/{session_id}", true, [s](ApiRequest& r) { return revoke_device(*s, r); }});
  routes.add({"PUT", "/api/account/key-bindings", true, [s](ApiRequest& r) { return put_key_binding(*s, r); }});
  routes.add({"POST", "/api/account/legal/accept", true, [s](ApiRequest& r) { return accept_legal(*s, r); }});
}

}  // namespace kivo::account_service
