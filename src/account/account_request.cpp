// The request routine, the translation of the service's failure details, and token renewal.
#include <algorithm>

#include "account/account_client.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"

namespace kivo::account {
namespace {

// Sends calls to the account service and keeps the tokens they depend on current. An authenticated
// request() first obtains a fresh access token, and after a 401 it renews once and repeats the
// call. Renewal is itself a request() without a token, which keeps it from recursing, and its
// answer goes through accept(), as sign-in answers do. refresh_lock_ lets one thread renew at a
// time and is taken before state_mutex_, which guards the fields and is held only for short reads
// and writes. Failure answers become an AccountError with text fit for display.
const char* const CANNOT_CONNECT = "无法连接 Kivo 账号服务器，请检查网络和服务器地址";
const char* const SERVICE_ERROR = "账号服务返回错误";
const char* const SIGN_IN_FIRST = "请先登录";
const char* const INCOMPLETE_ANSWER = "账号服务返回的登录信息不完整";
const char* const INVALID_USER_ID = "账号标识无效";
const char* const CANNOT_SAVE_SIGN_IN = "登录状态无法保存：";
const char* const REGISTERED_BUT_NOT_SAVED = "账号已注册，但登录状态无法保存：";
// Ten years, or 315,360,000 seconds; it bounds the lifetime so that adding it to the clock cannot
// overflow.
constexpr long long MAX_LIFETIME_SECONDS = 10LL * 365 * 24 * 3600;

struct Translation {
  std::string_view service_text;
  std::string_view shown;
};
// Tried in this order; the first whose text occurs in the message replaces it whole.
constexpr Translation TRANSLATIONS[] = {
    {"value is not a valid email address", "邮箱格式不正确"},
    {"Field required", "请填写必填内容"},
    {"String should have at least 10 characters", "密码至少需要 10 位"},
    {"String should have at least 1 character", "请填写必填内容"},
};

// Compared with the whole joined path, so a nested field such as "profile.password" gets no label.
struct FieldLabel {
  std::string_view field;
  std::string_view label;
};
constexpr FieldLabel FIELD_LABELS[] = {{"username", "用户名"}, {"password", "密码"}, {"display_name", "昵称"}};

// Builds one line from a validation item: the text comes from "msg", or from "message" when that
// is absent or empty, and the field from "loc" without its "body" part. For example, loc ["body",
// "username"] with "Field required" gives "用户名：请填写必填内容".
std::string translate_item(const Json& item) {
  std::string message;
  if (const Json* msg = core::json::find(item, "msg"); msg && core::json::truthy(*msg)) {
    message = core::json::to_text(*msg);
  } else if (const Json* alt = core::json::find(item, "message"); alt && core::json::truthy(*alt)) {
    message = core::json::to_text(*alt);
  }
  std::vector<std::string> path;
  if (const Json* loc = core::json::find(item, "loc"); loc && loc->is_array()) {
    for (const Json& part : *loc) {
      std::string text = core::json::to_text(part);
      if (text != "body") path.push_back(std::move(text));
    }
  }
  const std::string field = core::text::join(path, ".");

  // Both sides are case-folded, so the service's capitals do not matter.
  const std::string folded = core::text::casefold(message);
  for (const Translation& t : TRANSLATIONS) {
    if (core::text::contains(folded, core::text::casefold(t.service_text))) {
      message = std::string(t.shown);
      break;
    }
  }
  for (std::string_view prefix : {std::string_view("Value error, "), std::string_view("value error, ")}) {
    if (core::text::starts_with(message, prefix)) message.erase(0, prefix.size());
  }
  for (const FieldLabel& f : FIELD_LABELS) {
    // The label is left out when the text already has it: "密码至少需要 10 位" names the password itself
    // and stays as it is.
    if (field == f.field && !core::text::contains(message, f.label)) return std::string(f.label) + "：" + message;
  }
  return message;
}

// Accepts any body, even one that is not JSON, such as a proxy's error page. When no text can be
// found, the message is the general one with the status, as in "账号服务返回错误 502".
AccountError failure_from(const core::HttpResponse& response) {
  Json detail;
  if (core::text::is_valid_utf8(response.body)) {
    if (std::optional<Json> parsed = core::try_parse_json(response.body); parsed && parsed->is_object()) {
      const Json* found = core::json::find(*parsed, "detail");
      // An empty or null "detail" counts as missing, so "error" gets its turn.
      if (!found || !core::json::truthy(*found)) found = core::json::find(*parsed, "error");
      if (found) detail = *found;
    }
  }
  std::string message = AccountClient::friendly_error(detail);
  if (message.empty()) {
    message = SERVICE_ERROR;
    message += ' ';
    message += std::to_string(response.status);
  }
  return AccountError(message, response.status);
}

// Demands a non-empty string, so the later get<std::string>() on such a key cannot throw.
bool is_text(const Json& answer, std::string_view key) {
  const Json* value = core::json::find(answer, key);
  return value && value->is_string() && !value->get<std::string>().empty();
}

}  // namespace

// Calls itself for the items of a list, drops those that give no text and joins the rest. A null
// detail gives empty text, which failure_from() replaces with its general message.
std::string AccountClient::friendly_error(const Json& detail) {
  if (detail.is_array()) {
    std::vector<std::string> parts;
    for (const Json& item : detail) {
      std::string part = friendly_error(item);
      if (!part.empty()) parts.push_back(std::move(part));
    }
    return core::text::join(parts, "；");
  }
  if (detail.is_object()) return translate_item(detail);
  if (detail.is_null()) return "";
  return core::json::to_text(detail);
}

Json AccountClient::request(std::string_view path, std::string_view method, const std::optional<Json>& body,
                            std::string access_token, bool retry, const std::function<bool()>& abort) {
  // The argument works only as a switch: its text is never sent, and the header carries the token
  // that ensure_access_token() returns.
  const std::string sent_token = access_token.empty() ? "" : ensure_access_token();

  core::HttpRequest call;
  call.method = std::string(method);
  call.url = server_url() + std::string(path);
  call.connect_timeout = REQUEST_TIMEOUT;
  call.total_timeout = REQUEST_TIMEOUT;
  call.follow_redirects = true;
  call.headers.emplace_back("Accept", "application/json");
  if (body) {
    call.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    call.body = core::dumps(*body);
  }
  if (!sent_token.empty()) call.headers.emplace_back("Authorization", "Bearer " + sent_token);
  call.abort_check = abort;

  core::HttpResponse response;
  try {
    response = core::http_request(call);
  } catch (const core::HttpFailure& failure) {
    // A call its caller ended is not a connection failure.
    if (failure.kind() == core::HttpFailure::Kind::Aborted && abort) throw;
    throw AccountError(CANNOT_CONNECT, 0, true);
  }
  if (response.status >= 200 && response.status < 300) {
    Json answer = core::parse_json(response.body);
    // Callers index the answer by key, so a list or a plain value is replaced with an empty
    // object.
    return answer.is_object() ? answer : Json::object();
  }
  // Built before any renewal, so the service's own message is at hand when renewal is not
  // possible.
  AccountError failure = failure_from(response);

  bool can_renew = false;
  // A call sent without a token never renews. This stops the renewal call from starting another
  // renewal when it gets a 401 itself.
  if (!sent_token.empty() && response.status == 401 && retry) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    can_renew = !state_.refresh_token.empty();
  }
  if (!can_renew) throw failure;

  std::lock_guard<std::recursive_mutex> renewal(refresh_lock_);
  bool renewed_elsewhere = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // While this thread waited for the lock, another may have renewed. A stored token that differs
    // from the one sent shows this, and a second renewal would be needless.
    renewed_elsewhere = state_.access_token != sent_token;
  }
  if (!renewed_elsewhere) refresh(true);
  // sent_token is again just the switch; the repeat fetches the new token itself. It does so while
  // this thread still holds refresh_lock_, which is why that mutex is recursive. With retry false,
  // a second 401 is thrown to the caller.
  return request(path, method, body, sent_token, false, abort);
}

std::string AccountClient::ensure_access_token() {
  // Held across the check and the renewal: of several threads with a stale token the first renews,
  // and the others then find it fresh.
  std::lock_guard<std::recursive_mutex> renewal(refresh_lock_);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (access_token_fresh(Clock::now())) return state_.access_token;
  }
  refresh(false);
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_.access_token;
}

// With force set, renews even a token that looks fresh by the clock, as is needed once the service
// has refused it.
Json AccountClient::refresh(bool force) {
  std::lock_guard<std::recursive_mutex> renewal(refresh_lock_);
  std::string sent;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!force && access_token_fresh(Clock::now())) return status_locked();
    // Copied so that the network call runs without state_mutex_ and the copy can be compared
    // afterwards.
    sent = state_.refresh_token;
  }
  if (sent.empty()) throw AccountError(SIGN_IN_FIRST, 401);
  Json body = Json::object();
  body["refresh_token"] = sent;
  body["device_name"] = DEVICE_NAME;
  body["device_id"] = device_id();
  try {
    return accept(request("/api/auth/refresh", "POST", body), Answered::Renewal);
  } catch (const AccountError& failure) {
    // Only a 401 ends the sign-in; when the service is out of reach, the tokens stay for a later
    // attempt.
    if (failure.status_code() == 401) {
      bool still_current = false;
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // If another refresh token was stored during the call, the refusal concerns the old one
        // and the newer sign-in is kept.
        still_current = state_.refresh_token == sent;
      }
      if (still_current) clear_session();
    }
    throw;
  }
}

// Checks the whole answer before it changes any state, so a faulty one leaves the current sign-in
// as it was. The two kinds of answer then differ in order: a renewal is put in memory first and
// saved second, while a new sign-in counts only if it can be saved.
Json AccountClient::accept(const Json& answer, Answered kind) {
  const Json* session = core::json::find(answer, "session_id");
  const Json* user = core::json::find(answer, "user");
  if (!is_text(answer, "access_token") || !is_text(answer, "refresh_token") || !session || session->is_null() ||
      !user || !user->is_object()) {
    throw AccountError(INCOMPLETE_ANSWER);
  }
  // The id names the data folder, so a record whose id is unusable is refused before it is kept.
  if (!valid_user_id(core::json::text(*user, "id"))) throw AccountError(INVALID_USER_ID);
  long long lifetime = 900;
  if (const Json* expires = core::json::find(answer, "expires_in"); expires && !expires->is_null()) {
    try {
      lifetime = core::json::whole_number(*expires);
    } catch (const core::InvalidInput&) {
      lifetime = 900;
    }
  }
  // Zero or a negative number becomes 1 second, and 3600 stays as it is.
  lifetime = std::clamp<long long>(lifetime, 1, MAX_LIFETIME_SECONDS);

  const std::string access_token = answer["access_token"].get<std::string>();
  const std::string refresh_token = answer["refresh_token"].get<std::string>();
  const std::string session_id = core::json::to_text(*session);
  const Clock::time_point expiry = Clock::now() + std::chrono::seconds(lifetime);
  const auto take = [&](State& state) {
    state.access_token = access_token;
    state.refresh_token = refresh_token;
    state.session_id = session_id;
    state.user = *user;
    state.access_expiry = expiry;
    state.connection_error.clear();
  };

  // A sign-in that lands while a renewal is in flight waits for it, so the older tokens never win.
  std::lock_guard<std::recursive_mutex> renewal(refresh_lock_);
  // The old refresh token is spent by now, so the new pair must be kept in memory even if the file
  // cannot be written.
  if (kind == Answered::Renewal) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      take(state_);
    }
    try {
      // Called after the block above has released state_mutex_, because save_state() locks it too.
      save_state();
    } catch (const std::exception& failure) {
      // The file keeps the spent token, so the next start will ask for a new sign-in; the page says why.
      std::lock_guard<std::mutex> lock(state_mutex_);
      state_.connection_error = std::string(CANNOT_SAVE_SIGN_IN) + failure.what();
    }
    return status();
  }
  try {
    commit_state(take);
  } catch (const std::exception& failure) {
    // Nobody can use a sign-in that was not kept: end it at the service rather than leave it open.
    try {
      request("/api/auth/logout", "POST", Json{{"refresh_token", refresh_token}});
    } catch (const std::exception&) {
    }
    // The bare throw passes on the outer failure, since the inner handler has ended by now. An
    // AccountError already has text for the user; other failures get a prefix that tells whether
    // the registration went through.
    if (dynamic_cast<const AccountError*>(&failure)) throw;
    throw AccountError((kind == Answered::Registration ? REGISTERED_BUT_NOT_SAVED : CANNOT_SAVE_SIGN_IN) +
                       std::string(failure.what()));
  }
  return status();
}

// Drops the tokens, session id and user but keeps the server address, so the next sign-in goes to
// the same service.
void AccountClient::clear_session() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.access_token.clear();
    state_.refresh_token.clear();
    state_.session_id.clear();
    state_.user = nullptr;
    state_.access_expiry = {};
  }
  try {
    save_state();
  } catch (const core::IoError&) {
    // The token is already refused by the service; a file still naming it is found out the same way
    // at the next start.
  }
}

}  // namespace kivo::account
