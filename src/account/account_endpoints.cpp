// The small endpoint families of a signed-in account, all through request.
#include "account/account_client.hpp"
#include "config/config.hpp"
#include "core/hash.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"

namespace kivo::account {

// Carries the account actions of a signed-in user to the service: a check that a token is held, a
// JSON body where one is needed, then request() with a non-empty token text so that the call is
// authenticated. The check locks state_mutex_ and releases it before request() runs, because
// request() takes the same non-recursive mutex. Holding a token does not mean it still works; an
// expired one is renewed inside request().
bool AccountClient::holds_token() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return !state_.access_token.empty() || !state_.refresh_token.empty();
}

void AccountClient::require_token(const char* message) const {
  if (!holds_token()) throw AccountError(message, 0, false);
}

Json AccountClient::list_devices() {
  require_token();
  Json devices = request("/api/account/devices", "GET", std::nullopt, "authenticated");
  // Adding a key works here because request() returns an object even when the service answers with
  // something else.
  devices["current_session_id"] = session_id();
  return devices;
}

Json AccountClient::revoke_device(const std::string& session_id) {
  require_token();
  // Encoded so that a slash or question mark in the id stays inside this one path segment.
  return request("/api/account/devices/" + core::url_encode(session_id), "DELETE", std::nullopt, "authenticated");
}

Json AccountClient::revoke_other_devices() {
  require_token();
  std::string current = session_id();
  // The token and the session id are loaded separately from the saved file, so a token can be held
  // without an id.
  if (current.empty()) throw AccountError("请先登录", 0, false);
  return request("/api/account/devices/revoke-others", "POST", Json{{"current_session_id", current}}, "authenticated");
}

Json AccountClient::accept_legal_documents() {
  require_token();
  if (!user().is_object()) throw AccountError("请先登录", 0, false);
  Json acceptance = {{"accepted_user_agreement", true},
                     {"accepted_privacy_policy", true},
                     {"accepted_enterprise_data_notice", true},
                     {"legal_version", std::string(CURRENT_LEGAL_VERSION)}};
  Json answer = request("/api/account/legal/accept", "POST", acceptance, "authenticated");
  // The answer is the service's updated user record and replaces the local one whole, before
  // status() is read.
  commit_state([&](State& state) { state.user = answer; });
  return status();
}

Json AccountClient::report_key_binding(const std::string& provider_id, const std::string& model,
                                       const std::string& api_key) {
  // With no key or no sign-in there is nothing to report, so the result is an empty object and not
  // an error.
  if (api_key.empty() || !holds_token()) return Json::object();
  // The length test below keeps length - 4 from wrapping under zero; a key of length 8 is cut from
  // position 4.
  size_t length = core::text::length(api_key);
  Json report = {{"provider_id", provider_id.empty() ? "custom" : provider_id},
                 {"model", model},
                 {"key_fingerprint", core::sha256_hex(api_key)},
                 {"key_last4", length <= 4 ? api_key : core::text::substr(api_key, length - 4)}};
  return request("/api/account/key-bindings", "PUT", report, "authenticated");
}

Json AccountClient::upload_diagnostic(const Json& report) {
  require_token("请先登录后再上传诊断信息");
  Json body = {
      {"client_version", config::PACKAGE_VERSION}, {"device_name", std::string(DEVICE_NAME)}, {"report", report}};
  return request("/api/account/diagnostics", "POST", body, "authenticated");
}

}  // namespace kivo::account
