#pragma once
// The program's one client of the remote account service: the sign-in kept across launches, the
// short-lived access token, the service address, and the request routine every endpoint family uses.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/json.hpp"

namespace kivo::account {

using core::AccountError;
using Json = core::Json;

inline constexpr std::array<std::string_view, 2> LEGACY_ACCOUNT_SERVERS = {"http://127.0.0.1:8788",
                                                                           "http://localhost:8788"};
inline constexpr std::string_view CURRENT_LEGAL_VERSION = "5.0-2026-08-01";
inline constexpr std::string_view DEVICE_NAME = "Kivo Windows";
inline constexpr std::string_view FOLDER_NAME = "Kivo";
inline constexpr std::string_view LEGACY_FOLDER_NAME = "Tulo";
inline constexpr std::string_view PROTECTION_DESCRIPTION = "Kivo Account";
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{15};
// An access token this close to its expiry is renewed before use.
inline constexpr std::chrono::seconds RENEWAL_MARGIN{60};

// The address used when neither product.json nor KIVO_ACCOUNT_SERVER names one (a build setting).
std::string_view default_account_server();

class AccountClient {
 public:
  using Clock = std::chrono::steady_clock;

  // Chooses the application root (or takes `root`), the service address, and reads account.json.
  explicit AccountClient(std::optional<std::filesystem::path> root = std::nullopt);
  AccountClient(const AccountClient&) = delete;
  AccountClient& operator=(const AccountClient&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& state_path() const { return state_path_; }
  const std::string& default_server_url() const { return default_server_url_; }
  std::string server_url() const;
  std::string session_id() const;
  Json user() const;  // the user record, or null
  // Whether a user record is held: the local API's sign-in gate (it survives an offline start).
  bool has_user() const;
  bool authenticated() const;
  std::string connection_error() const;

  // Validates, switches to the address and forgets the sign-in locally; returns the status.
  Json set_server_url(std::string_view address);
  // At start-up: renews a saved sign-in; an unreachable service keeps it (connection_error set).
  Json bootstrap();
  // `register` is a keyword in C++, hence the trailing underscore.
  Json register_(const std::string& username, const std::string& password, const std::string& display_name,
                 bool accepted_user_agreement = false, bool accepted_privacy_policy = false,
                 bool accepted_enterprise_data_notice = false);
  Json login(const std::string& username, const std::string& password);
  Json refresh(bool force = true);
  // Signs out locally in every case; the service is told when it can be reached.
  Json logout();
  // This installation's identifier, sent with every sign-in and renewal: the service spares a device
  // that signed in before from the lock it puts on an account under attack. Made on first use and
  // kept in root/device-id across sign-outs and address changes.
  std::string device_id();
  // {authenticated, connected, connection_error, user, session_id, server_url}
  Json status() const;
  // root/accounts/<user id>, or root/accounts/anonymous without a user. Throws "账号标识无效".
  std::filesystem::path user_data_root() const;

  // --- endpoint families of a signed-in account (devices, legal acceptance, key binding, diagnostics)
  // The service's device list with `current_session_id` added.
  Json list_devices();
  Json revoke_device(const std::string& session_id);
  Json revoke_other_devices();
  // Accepts the current legal documents; the answer becomes the user record. Returns the status.
  Json accept_legal_documents();
  // Which provider, model and key (by SHA-256 fingerprint and last four characters) are in use; an empty
  // object when nothing was sent (no token held, or an empty key).
  Json report_key_binding(const std::string& provider_id, const std::string& model, const std::string& api_key);
  Json upload_diagnostic(const Json& report);

  // --- the organisation: enterprise spaces and uploads. Each refuses with "请先登录" (status 0) before
  // anything is sent when no token is held.
  Json enterprise_context();  // `joined` says whether the user belongs to an organisation
  Json enterprise_spaces();
  Json enterprise_uploads();
  // POST /api/enterprise/uploads with {space_id, kind, title, source_id, content,
  // consent_enterprise_admin_access}; an empty `space_id` goes as null (the service's default space).
  Json upload_enterprise_content(const std::string& kind, const std::string& title, const Json& content,
                                 const std::string& space_id = "", bool consent = false,
                                 const std::string& source_id = "");

  // --- the team workspace, which lives on the service; answers are relayed unread. Ids go into the
  // paths as received.
  Json team_bootstrap();
  Json team_members();
  Json create_team_member(const Json& body);
  Json recycle_team_member(const std::string& user_id);
  Json restore_team_member(const std::string& user_id);  // sends {} whatever the page sent
  Json purge_team_member(const std::string& user_id);
  Json team_projects();
  Json team_brain();
  Json propose_team_brain(const Json& body);
  Json create_team_task(const Json& body);
  Json update_team_task(const std::string& task_id, const Json& body);
  Json team_models();
  Json save_team_model(const Json& body);
  // Any call under /api/team/; another path (or one with dot segments, a query or a fragment, which
  // could lead the call elsewhere) fails with "企业接口地址无效" before anything is sent.
  Json team_request(const std::string& path, std::string_view method = "GET",
                    const std::optional<Json>& body = std::nullopt);
  // One model turn through the organisation's gateway: POST /api/team/models/chat with {messages, tools};
  // returns the answer's `message` object ("企业模型返回格式不正确" when it is not one). `abort` ends a
  // request still waiting (core::HttpFailure of kind Aborted).
  Json enterprise_model_chat(const Json& messages, const Json& tools, const std::function<bool()>& abort = {});

  // One call to the service: `path` is appended to the address. A non-empty `access_token` makes the
  // call authenticated (the token is replaced by a valid one first). Returns the answer object.
  // `abort`, asked while the answer is awaited, ends the call with core::HttpFailure of kind Aborted.
  Json request(std::string_view path, std::string_view method = "GET", const std::optional<Json>& body = std::nullopt,
               std::string access_token = "", bool retry = true, const std::function<bool()>& abort = {});
  // A valid access token, renewed first when it expires within RENEWAL_MARGIN.
  std::string ensure_access_token();
  // The Chinese text for a failure answer's `detail` (text, object with msg/loc, or a list of them).
  static std::string friendly_error(const Json& detail);

 private:
  struct State {
    std::string server_url;
    std::string access_token;
    std::string refresh_token;
    std::string session_id;
    Json user;                          // object or null
    Clock::time_point access_expiry{};  // meaningful only with an access token
    std::string connection_error;
  };

  enum class Answered { SignIn, Registration, Renewal };
  // Takes a sign-in answer. A new sign-in is kept only once account.json holds it (otherwise it is
  // ended at the service and the failure raised); a renewal is kept in memory in every case, since the
  // token it replaced no longer works.
  Json accept(const Json& answer, Answered kind);
  void clear_session();
  void load_state();
  void save_state();
  // Writes `snapshot` as account.json; save_mutex_ held. Throws IoError, or AccountError when the token
  // cannot be protected.
  void write_state(const State& snapshot);
  // Applies `change` to a copy of the state, writes the copy, and only then changes the state itself:
  // a write that fails leaves memory as it was, matching the file. Throws what the write threw.
  void commit_state(const std::function<void(State&)>& change);
  Json status_locked() const;
  bool access_token_fresh(Clock::time_point now) const;  // state_mutex_ held
  bool holds_token() const;
  // Throws AccountError `message` (status 0) unless an access or a refresh token is held.
  void require_token(const char* message = "请先登录") const;
  // Letters and digits of any script and '-', nothing else: the id becomes a folder name.
  static bool valid_user_id(const std::string& id);

  std::filesystem::path root_;
  std::filesystem::path state_path_;
  std::string default_server_url_;

  mutable std::mutex state_mutex_;  // guards state_; never held across a network call
  State state_;
  std::recursive_mutex refresh_lock_;  // serialises renewal and sign-in changes
  std::mutex save_mutex_;              // the last snapshot taken is the last one written
  std::mutex device_mutex_;
  std::string device_id_;  // guarded by device_mutex_
};

// The local API's answer to an AccountError: its status (401, 403, 409, 429 as they are; 400
// otherwise) and the body {error, reauth_required, retryable}.
int account_error_status(const AccountError& failure);
Json account_error_body(const AccountError& failure, bool authenticated);

}  // namespace kivo::account
