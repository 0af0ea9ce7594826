/*
 * Compares a signed release manifest with the running version and, when the release is newer,
 * downloads its installer and starts a helper to run it. download_and_launch goes through check,
 * which verifies the release before reading its version, so the URL, digest and version used
 * afterwards are members the signature covers. Installs in this process run one at a time under a
 * shared lock; a plain check takes no lock.
 */
#include "updater/update_client.hpp"

#include <mutex>

#include "core/base64.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "updater/ed25519.hpp"
#include "updater/hand_off.hpp"
#include "updater/hand_off_process.hpp"
#include "updater/installer_download.hpp"

namespace kivo::updater {

namespace {

constexpr std::chrono::seconds MANIFEST_TIMEOUT{15};

// Two installs at once would share the temporary file: the second waits for the first.
std::mutex& install_lock() {
  // Shared by the whole process because each install has its own client, so a lock held as a
  // member would exclude nobody. A local static is initialised once even when threads arrive
  // together.
  static std::mutex lock;
  return lock;
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::optional<std::string> text_member(const core::Json& object, std::string_view name) {
  const core::Json* value = core::json::find(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The version becomes part of file names in the updates folder, so its suffix may not name another folder
// or hold characters Windows refuses in a name.
void check_version_names_a_file(const std::string& version) {
  // Read as unsigned, the bytes of non-ASCII UTF-8 text are 0x80 or more and pass; as signed
  // values they would be negative and fail the control-character test.
  for (unsigned char c : version) {
    if (c < 0x20 || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      throw UpdateError(MSG_BAD_VERSION);
    }
  }
}

}  // namespace

// Both paths are made absolute here, so a later change of working directory does not move them.
// The product settings are read once; later edits of that file do not reach this client.
UpdateClient::UpdateClient(std::string server_url, std::filesystem::path root,
                           std::optional<std::filesystem::path> product_path,
                           std::optional<std::filesystem::path> executable_path)
    : server_url_(strip_trailing_slashes(std::move(server_url))),
      root_(std::filesystem::absolute(root)),
      executable_path_(std::filesystem::absolute(executable_path ? *executable_path : running_executable())),
      product_(read_product_settings(product_path ? *product_path : default_product_path())),
      max_installer_bytes_(MAX_INSTALLER_BYTES),
      hand_off_supported_(hand_off_supported()),
      starter_(start_detached_process) {}

// A transport failure, a status outside 200 to 299 and a body that is not a JSON object all end in
// the same message.
core::Json UpdateClient::fetch_manifest() const {
  core::HttpRequest request;
  request.url = server_url_ + "/api/releases/latest?channel=" + core::url_encode(product_.release_channel) +
                "&platform=" + core::url_encode(UPDATE_PLATFORM);
  request.headers = {{"Accept", "application/json"}};
  request.connect_timeout = MANIFEST_TIMEOUT;
  request.total_timeout = MANIFEST_TIMEOUT;
  core::HttpResponse response;
  try {
    response = core::http_request(request);
  } catch (const core::HttpFailure&) {
    throw UpdateError(MSG_SERVICE_UNREACHABLE);
  }
  if (response.status < 200 || response.status >= 300) throw UpdateError(MSG_SERVICE_UNREACHABLE);
  std::optional<core::Json> manifest = core::try_parse_json(response.body);
  if (!manifest || !manifest->is_object()) throw UpdateError(MSG_SERVICE_UNREACHABLE);
  return *manifest;
}

void UpdateClient::verify(const core::Json& release) const {
  if (!product_.update_public_key) throw UpdateError(MSG_BAD_SIGNATURE);
  std::optional<std::string> signature_text = text_member(release, "signature");
  if (!signature_text) throw UpdateError(MSG_BAD_SIGNATURE);
  std::optional<std::string> key = core::base64::decode_strict(*product_.update_public_key);
  std::optional<std::string> signature = core::base64::decode_strict(*signature_text);
  // An Ed25519 public key is 32 bytes, so decoded text of another length is refused before the
  // verifier sees it.
  if (!key || !signature || key->size() != 32) throw UpdateError(MSG_BAD_SIGNATURE);
  if (!ed25519_verify(*key, *signature, canonical_payload(release))) throw UpdateError(MSG_BAD_SIGNATURE);
}

core::Json UpdateClient::check() {
  core::Json manifest = fetch_manifest();
  core::Json result = core::Json::object();
  const core::Json* available = core::json::find(manifest, "available");
  // Anything but true, a missing member included, is answered as up to date without a signature
  // check, because no release is used.
  if (!available || *available != true) {
    result["available"] = false;
    result["current_version"] = PROGRAM_VERSION;
    result["message"] = MSG_UP_TO_DATE;
    return result;
  }
  const core::Json* offered = core::json::find(manifest, "release");
  // A missing or malformed release becomes an empty object, which verify refuses for want of a
  // signature.
  core::Json release = offered && offered->is_object() ? *offered : core::Json::object();
  verify(release);
  std::optional<std::string> version = text_member(release, "version");
  if (!version) throw UpdateError(MSG_BAD_VERSION);
  // Numbers compare by value: against "5.0.2", "5.0.10" is newer because "10" has more digits than
  // "2". "5.0.2-a" is newer too, since the empty suffix sorts first.
  bool newer = version_key(*version) > version_key(PROGRAM_VERSION);
  result["available"] = newer;
  result["current_version"] = PROGRAM_VERSION;
  result["release"] = std::move(release);
  result["message"] = newer ? MSG_NEW_VERSION : MSG_UP_TO_DATE;
  return result;
}

core::Json UpdateClient::download_and_launch() {
  // Held from the check to the helper's start, so a waiting install begins with its own fresh
  // check.
  std::lock_guard guard(install_lock());
  core::Json result = check();
  if (result["available"] != true) return result;
  // This refers into result, so it is read only before the install members are added to result
  // below.
  const core::Json& release = result["release"];
  std::string url = text_member(release, "download_url").value_or("");
  if (!core::text::starts_with(url, "https://")) throw UpdateError(MSG_NOT_HTTPS);
  std::string version = text_member(release, "version").value_or("");
  // version_key accepts any text after the first dash, so "5.1.0-a/b" gets this far and is stopped
  // before a path is built from it.
  check_version_names_a_file(version);

  std::filesystem::path folder = updates_folder();
  std::filesystem::create_directories(folder);
  std::filesystem::path installer = folder / platform::files::path_from_utf8("Kivo-Setup-" + version + ".exe");
  InstallerDownload download;
  download.url = url;
  download.installer = installer;
  download.temporary = folder / platform::files::path_from_utf8("Kivo-Setup-" + version + ".download");
  download.expected_sha256 = text_member(release, "sha256").value_or("");
  download.max_bytes = max_installer_bytes_;
  uint64_t bytes = download_installer(download);

  // Comes after the download, so where hand-off is unsupported the installer is already in the
  // updates folder when this throws.
  if (!hand_off_supported_) throw UpdateError(MSG_WINDOWS_ONLY);
  std::filesystem::path log = launch_update_helper(installer, version);
  result["launched"] = true;
  result["installer"] = platform::files::utf8_path(installer);
  result["log"] = platform::files::utf8_path(log);
  result["bytes"] = bytes;
  // Nothing here ends the process; the caller has to close the program for the update to go on.
  result["requires_exit"] = true;
  result["message"] = MSG_READY_TO_INSTALL;
  return result;
}

std::filesystem::path UpdateClient::launch_update_helper(const std::filesystem::path& installer,
                                                         const std::string& version) {
  std::filesystem::path folder = installer.parent_path();
  HandOffPaths paths;
  paths.installer = installer;
  paths.executable = executable_path_;
  paths.log = folder / platform::files::path_from_utf8("Kivo-Update-" + version + ".log");
  paths.installer_log = folder / platform::files::path_from_utf8("Kivo-Installer-" + version + ".log");
  std::string script = hand_off_script(current_process_id(), paths);
  starter_(powershell_program(), powershell_arguments(encode_powershell_command(script)));
  return paths.log;
}

}  // namespace kivo::updater
