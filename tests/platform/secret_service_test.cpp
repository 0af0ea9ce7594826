// The Secret Service back end, run inside a private session bus with its own unlocked keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/base64.hpp"
#include "platform/linux/secret_protection_keys.hpp"
#include "platform/secret_protection.hpp"
#include "platform/test_env.hpp"
#include "support/skip.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using kivo::testing::TempFolder;
using testing::ScopedEnv;

// Tries each non-empty PATH entry in order, with /usr/bin and /bin standing in when PATH is unset.
// Empty entries are skipped; a shell would read them as the current folder.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs a shell command and returns its exit status and everything it printed.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A status of -1 means that no exit status exists: either the pipe could not be opened, as here,
  // or the shell ended by a signal, as decided below.
  if (!pipe) return {-1, ""};
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // The output is read to its end before this call, so a command that prints more than the pipe
  // holds can still finish, and its real exit status is collected.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Removes the line end that a command may print after its value, so that the lookup result can be
// compared exactly with the encoded key.
std::string trim_newline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Runs only inside the session that SecretService.KeepsTheMasterKeyInTheKeyring starts.
TEST(DISABLED_SecretServiceSession, KeyLivesInTheServiceAndRoundTrips) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  const fs::path key_file = detail::master_key_file_path();

  // This comes before the key is read below. The outer test gives the session a fresh home folder,
  // so no key from an earlier run can be in the keyring.
  const std::string stored = protect("登录令牌 refresh-123", "Kivo Account");
  EXPECT_EQ(unprotect(stored), "登录令牌 refresh-123");
  EXPECT_EQ(stored.find("refresh-123"), std::string::npos);

  const std::string key = detail::secret_service_key(false);
  ASSERT_EQ(key.size(), 32u);
  // Asks the service through a separate program, which shows that the key really is stored there.
  // The error stream is dropped so that warnings cannot mix with the secret.
  const auto [status, looked_up] = run("secret-tool lookup purpose secret-protection 2>/dev/null");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trim_newline(looked_up), core::base64::encode(key));
  EXPECT_FALSE(fs::exists(key_file)) << "the key file back end was used instead";

  // Without the override the service is still preferred, and values made before stay readable.
  ::unsetenv("KIVO_SECRET_BACKEND");
  // The value from the start of the test is read again here, so the key chosen without the
  // override must be the same one.
  EXPECT_EQ(unprotect(stored), "登录令牌 refresh-123");
  EXPECT_EQ(unprotect(protect("second", "d")), "second");
  EXPECT_FALSE(fs::exists(key_file));
}

// Starts this same test program again under a private bus and judges it by its exit status and its
// output. The checks on the key itself run in that child, in the disabled test above.
TEST(SecretService, KeepsTheMasterKeyInTheKeyring) {
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon") || !on_path("secret-tool")) {
    KIVO_SKIP_OR_FAIL("dbus-run-session, gnome-keyring-daemon or secret-tool is not installed");
  }
  TempFolder dir;
  // Declared after the folder and so destroyed before it: the old environment is back before the
  // temporary folder goes.
  ScopedEnv env;
  const fs::path home = dir.path() / "home";
  const fs::path runtime = dir.path() / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  // The runtime folder must belong to its user alone, mode 0700, by the XDG rules.
  fs::permissions(runtime, fs::perms::owner_all);
  // The keyring daemon keeps its files under these, so the user's real keyring is never touched.
  env.set("HOME", home.string());
  env.set("XDG_DATA_HOME", (home / ".local" / "share").string());
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  env.set("XDG_RUNTIME_DIR", runtime.string());
  env.set("KIVO_SECRET_BACKEND", "secret-service");
  env.unset("KIVO_SECRET_KEY_FILE");
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  // With this variable inherited, the child would write its own test report to the place meant for
  // the parent's.
  env.unset("GTEST_OUTPUT");

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The shell takes the word after its script as $0, which is how the path of the test program
  // gets in. The keyring is unlocked with a password from standard input before exec replaces the
  // shell, so the status that comes back is the test program's. A session that hangs is ended
  // after 90 seconds.
  const std::string command =
      "timeout 90 dbus-run-session -- sh -c '"
      "printf kivo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
      "exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_SecretServiceSession.*' '" +
      self + "' 2>&1";
  const auto [status, output] = run(command);
  EXPECT_EQ(status, 0) << output;
  // A filter that matches no test also exits with 0, so the summary line is needed to show that
  // the inner test ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir.path() / "config" / "kivo" / "master.key"));
}

}  // namespace
}  // namespace kivo::platform
