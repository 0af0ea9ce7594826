// Construction: the application root, the service address, and the saved sign-in in account.json.

#include "account/account_client.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "platform/desktop_services.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/secret_protection.hpp"

#ifndef KIVO_DEFAULT_ACCOUNT_SERVER
// Prepares the client before its first call: it picks and creates the private data folder, settles
// the server address, and restores the saved sign-in. Saving goes the other way, from a snapshot
// of the state through token protection to an atomic file write. The access token is not written,
// so after a start the first authenticated call has to renew with the restored refresh token. Save
// failures reach the caller, while load failures just leave less of the sign-in restored.
#define KIVO_DEFAULT_ACCOUNT_SERVER "https://account.kivo.invalid/kivo"
#endif

namespace kivo::account {
namespace {

namespace fs = std::filesystem;

const char* const CANNOT_PROTECT = "无法安全保存登录信息";
const char* const CANNOT_UNPROTECT = "登录信息已损坏，请重新登录";

// An unset variable and an empty one look the same to the callers, and both mean "not given".
std::string env(const char* name) { return platform::environment_variable(name).value_or(""); }

// Request paths begin with a slash, so "/kivo//" is cut to "/kivo" to keep the joined address from
// having doubled ones.
std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// $APPDATA when set, else the XDG data folder (~/.local/share by default).
fs::path application_data_folder() {
  if (std::string appdata = env("APPDATA"); !appdata.empty()) return platform::files::path_from_utf8(appdata);
  if (fs::path data = platform::files::path_from_utf8(env("XDG_DATA_HOME")); !data.empty() && data.is_absolute())
    return data;
  return platform::files::home_folder() / ".local" / "share";
}

// A given root is used as it is. Otherwise the legacy folder is chosen only when it exists and the
// current one does not; with both or neither present, the current name is used.
fs::path choose_root(const std::optional<fs::path>& given) {
  fs::path root;
  if (given) {
    root = *given;
  } else {
    const fs::path base = application_data_folder();
    std::error_code ec;
    // With an error code passed in, a folder that cannot be examined counts as absent and nothing
    // is thrown.
    const bool legacy = fs::is_directory(base / LEGACY_FOLDER_NAME, ec);
    const bool current = fs::is_directory(base / FOLDER_NAME, ec);
    root = base / (legacy && !current ? LEGACY_FOLDER_NAME : FOLDER_NAME);
  }
  // Resolved, as the store's writes reach their folder without following links; private to the user.
  root = platform::files::resolve(fs::absolute(root));
  platform::files::create_folders(root, platform::files::Access::Private);
  return root;
}

fs::path product_file() {
  if (std::string named = env("KIVO_PRODUCT_JSON"); !named.empty()) return platform::files::path_from_utf8(named);
  return platform::program_folder() / "product.json";
}

// Later sources win: the built-in address, then a non-empty "account_server" in the product file,
// then KIVO_ACCOUNT_SERVER. An unreadable or malformed product file is passed over.
std::string configured_server() {
  std::string address(default_account_server());
  if (std::optional<std::string> text = platform::files::try_read_all(product_file())) {
    if (std::optional<Json> product = core::try_parse_json(*text); product && product->is_object()) {
      if (const Json* member = core::json::find(*product, "account_server");
          member && member->is_string() && !member->get<std::string>().empty()) {
        address = member->get<std::string>();
      }
    }
  }
  if (std::string overridden = env("KIVO_ACCOUNT_SERVER"); !overridden.empty()) address = overridden;
  return strip_trailing_slashes(address);
}

bool is_legacy_address(std::string_view address) {
  for (std::string_view legacy : LEGACY_ACCOUNT_SERVERS) {
    if (address == legacy) return true;
  }
  return false;
}

std::string protect_token(const std::string& token) {
  // No token is stored as empty text, which load_state() recognises and does not try to unprotect.
  // Clearing a session therefore does not depend on the secret store.
  if (token.empty()) return "";
  try {
    return platform::protect(token, PROTECTION_DESCRIPTION);
  } catch (const core::SecretStoreError&) {
    throw AccountError(CANNOT_PROTECT);
  }
}

std::string unprotect_token(const std::string& stored) {
  try {
    return platform::unprotect(stored);
  } catch (const core::SecretStoreError&) {
    throw AccountError(CANNOT_UNPROTECT);
  }
}

}  // namespace

std::string_view default_account_server() { return KIVO_DEFAULT_ACCOUNT_SERVER; }

// state_path_ and the folder it lies in both come from root_, so root_ has to be declared before
// state_path_ in the class: members are initialised in declaration order.
AccountClient::AccountClient(std::optional<fs::path> root)
    : root_(choose_root(root)), state_path_(root_ / "account.json"), default_server_url_(configured_server()) {
  // Set before loading, so these values stand when there is no usable file.
  state_.server_url = default_server_url_;
  state_.user = nullptr;
  load_state();
}

// A missing or damaged file leaves the sign-in empty; whatever could be read before the damage stays.
void AccountClient::load_state() {
  const std::optional<std::string> text = platform::files::try_read_all(state_path_);
  if (!text) return;
  const std::optional<Json> saved = core::try_parse_json(*text);
  if (!saved || !saved->is_object()) return;

  const std::string address = strip_trailing_slashes(core::json::text(*saved, "server_url", default_server_url_));
  // Moves a saved legacy address to the default one, unless the default is itself a legacy
  // address, in which case the saved one is kept.
  const bool migrated = is_legacy_address(address) && !is_legacy_address(default_server_url_);
  const Json* user = core::json::find(*saved, "user");
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!migrated) state_.server_url = address;
    state_.session_id = core::json::text(*saved, "session_id");
    state_.user = user && user->is_object() ? *user : Json(nullptr);
  }
  if (migrated) {
    // A token of the old address means nothing to the new one; the record stays for the data folder.
    try {
      // The refresh token is still empty in memory at this point, so this writes the new address
      // without the old token.
      save_state();
    } catch (const std::exception&) {
      // Tried again at the next start.
    }
    return;
  }
  const std::string stored = core::json::text(*saved, "refresh_token");
  std::string token;
  try {
    token = stored.empty() ? "" : unprotect_token(stored);
  } catch (const AccountError&) {
    // Only the token is given up; the address, session id and user set above stay.
    token.clear();
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  state_.refresh_token = token;
}

void AccountClient::save_state() {
  // Held from the snapshot to the end of the write, so two saves cannot finish in the wrong order
  // and leave older state in the file. state_mutex_ is held just for the copy, so readers do not
  // wait for the disk.
  std::lock_guard<std::mutex> save_lock(save_mutex_);
  State snapshot;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    snapshot = state_;
  }
  write_state(snapshot);
}

void AccountClient::write_state(const State& snapshot) {
  // Empty text when nobody is signed in, null when the user record has no username.
  Json username = "";
  if (snapshot.user.is_object()) {
    const Json* name = core::json::find(snapshot.user, "username");
    username = name ? *name : Json(nullptr);
  }
  Json file = Json::object();
  file["server_url"] = snapshot.server_url;
  // Protection comes before the write, so if it throws, the existing file is left untouched.
  file["refresh_token"] = protect_token(snapshot.refresh_token);
  file["session_id"] = snapshot.session_id;
  file["username"] = username;
  file["user"] = snapshot.user;
  platform::files::atomic_write(state_path_, core::dumps_pretty(file), platform::files::Access::Private);
}

}  // namespace kivo::account
