// Sign-in state: status, address changes, start-up renewal, sign-in, sign-out, the data folder.
#include "account/account_client.hpp"

#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace kivo::account {
namespace {

namespace fs = std::filesystem;

const char* const HTTPS_REQUIRED = "正式服务器必须使用 HTTPS 地址";
const char* const INVALID_USER_ID = "账号标识无效";
const char* const UNREADABLE_ANSWER = "账号服务返回了无法识别的内容";
const char* const CANNOT_SAVE_SIGN_OUT = "退出登录时无法更新本地账户文件：";
const char* const SIGN_OUT_KEPT = "；仍保持登录状态";

// Plain HTTP only to this machine: the host between "http://" and the next ':' or '/' must be exactly
// a loopback name, so "localhost.example.com" or "user@localhost" do not pass. User information
// anywhere in the authority is refused too: in "http://localhost:80@example.com" the loopback name is
// only a user name and the request would go to another host in the clear.
bool acceptable_address(std::string_view url) {
  if (core::text::starts_with(url, "https://")) return true;
  constexpr std::string_view kHttp = "http://";
  if (!core::text::starts_with(url, kHttp)) return false;
  const std::string_view rest = url.substr(kHttp.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  const std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

std::string AccountClient::server_url() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_.server_url;
}

std::string AccountClient::session_id() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_.session_id;
}

Json AccountClient::user() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_.user;
}

bool AccountClient::has_user() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_.user.is_object();
}

bool AccountClient::authenticated() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_.user.is_object() && (!state_.access_token.empty() || !state_.refresh_token.empty());
}

std::string AccountClient::connection_error() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_.connection_error;
}

bool AccountClient::access_token_fresh(Clock::time_point now) const {
  return !state_.access_token.empty() && now + RENEWAL_MARGIN < state_.access_expiry;
}

bool AccountClient::valid_user_id(const std::string& id) {
  if (id.empty() || !core::text::is_valid_utf8(id)) return false;
  for (char32_t cp : core::text::decode(id)) {
    if (cp != U'-' && !core::text::is_alnum(cp)) return false;
  }
  return true;
}

Json AccountClient::status_locked() const {
  Json status = Json::object();
  status["authenticated"] = state_.user.is_object() && (!state_.access_token.empty() || !state_.refresh_token.empty());
  status["connected"] = !state_.access_token.empty() && Clock::now() < state_.access_expiry;
  status["connection_error"] = state_.connection_error;
  status["user"] = state_.user;
  status["session_id"] = state_.session_id;
  status["server_url"] = state_.server_url;
  return status;
}

Json AccountClient::status() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return status_locked();
}

Json AccountClient::set_server_url(std::string_view address) {
  std::string url = core::text::trim(address);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!acceptable_address(url)) throw AccountError(HTTPS_REQUIRED);
  std::lock_guard<std::recursive_mutex> renewal(refresh_lock_);
  commit_state([&](State& state) {
    state = State{};
    state.server_url = url;
    state.user = nullptr;
  });
  return status();
}

Json AccountClient::bootstrap() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (state_.refresh_token.empty()) return status_locked();
  }
  try {
    refresh(true);
  } catch (const AccountError& failure) {
    if (failure.status_code() == 401) {
      clear_session();
    } else {
      std::lock_guard<std::mutex> lock(state_mutex_);
      state_.connection_error = failure.what();
    }
  } catch (const core::InvalidInput&) {
    // A service that answers with something other than JSON is as good as unreachable for start-up.
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.connection_error = UNREADABLE_ANSWER;
  }
  return status();
}

std::string AccountClient::device_id() {
  std::lock_guard<std::mutex> lock(device_mutex_);
  if (!device_id_.empty()) return device_id_;
  const fs::path path = root_ / "device-id";
  if (std::optional<std::string> text = platform::files::try_read_all(path)) {
    const std::string saved = core::text::trim(*text);
    const bool usable = saved.size() >= 22 && saved.size() <= 128 &&
                        saved.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                            std::string::npos;
    if (usable) device_id_ = saved;
  }
  if (device_id_.empty()) {
    device_id_ = core::new_token(24);
    try {
      platform::files::atomic_write(path, device_id_, platform::files::Access::Private);
    } catch (const std::exception&) {
      // This run still sends it; the device is simply new again at the next start.
    }
  }
  return device_id_;
}

Json AccountClient::register_(const std::string& username, const std::string& password, const std::string& display_name,
                              bool accepted_user_agreement, bool accepted_privacy_policy,
                              bool accepted_enterprise_data_notice) {
  Json body = Json::object();
  body["username"] = username;
  body["password"] = password;
  body["display_name"] = display_name;
  body["device_name"] = DEVICE_NAME;
  body["device_id"] = device_id();
  body["accepted_user_agreement"] = accepted_user_agreement;
  body["accepted_privacy_policy"] = accepted_privacy_policy;
  body["accepted_enterprise_data_notice"] = accepted_enterprise_data_notice;
  body["legal_version"] = CURRENT_LEGAL_VERSION;
  return accept(request("/api/auth/register", "POST", body), Answered::Registration);
}

Json AccountClient::login(const std::string& username, const std::string& password) {
  Json body = Json::object();
  body["username"] = username;
  body["password"] = password;
  body["device_name"] = DEVICE_NAME;
  body["device_id"] = device_id();
  return accept(request("/api/auth/login", "POST", body), Answered::SignIn);
}

Json AccountClient::logout() {
  // Holding the renewal lock keeps a renewal in flight from signing the user back in afterwards.
  std::lock_guard<std::recursive_mutex> renewal(refresh_lock_);
  std::string token;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    token = state_.refresh_token;
  }
  // The file first: when it cannot be rewritten the sign-in stays whole, here, on disk and at the
  // service, and the user is told. Signing out only in memory would leave a working token on disk
  // that signs the user in again at the next start.
  try {
    commit_state([](State& state) {
      const std::string url = state.server_url;
      state = State{};
      state.server_url = url;
      state.user = nullptr;
    });
  } catch (const core::IoError& failure) {
    throw AccountError(std::string(CANNOT_SAVE_SIGN_OUT) + failure.what() + SIGN_OUT_KEPT);
  }
  if (!token.empty()) {
    try {
      Json body = Json::object();
      body["refresh_token"] = token;
      request("/api/auth/logout", "POST", body);
    } catch (const AccountError&) {
      // Signing out must work offline; the service forgets the session on its own schedule.
    } catch (const core::InvalidInput&) {
      // The answer is not used, so one that is not JSON does not matter either.
    }
  }
  return status();
}

void AccountClient::commit_state(const std::function<void(State&)>& change) {
  std::lock_guard<std::mutex> save_lock(save_mutex_);
  State next;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    next = state_;
  }
  change(next);
  write_state(next);
  std::lock_guard<std::mutex> lock(state_mutex_);
  change(state_);
}

fs::path AccountClient::user_data_root() const {
  Json user = this->user();
  if (!user.is_object()) return root_ / "accounts" / "anonymous";
  const std::string id = core::json::text(user, "id");
  if (!valid_user_id(id)) throw AccountError(INVALID_USER_ID);
  return root_ / "accounts" / fs::path(std::u8string(id.begin(), id.end()));
}

int account_error_status(const AccountError& failure) {
  switch (failure.status_code()) {
    case 401:
    case 403:
    case 409:
    case 429:
      return failure.status_code();
    default:
      return 400;
  }
}

Json account_error_body(const AccountError& failure, bool authenticated) {
  Json body = Json::object();
  body["error"] = failure.what();
  body["reauth_required"] = failure.status_code() == 401 && !authenticated;
  body["retryable"] = failure.transient();
  return body;
}

}  // namespace kivo::account
