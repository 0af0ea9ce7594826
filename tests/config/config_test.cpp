/*
 * Checks how Config::load combines built-in defaults, a TOML file and environment variables, and
 * how it reports settings it refuses. The fixture clears the variables in kVariables and points
 * KIVO_WORKSPACE at a fresh temporary directory, so the developer's own settings do not reach a
 * test. A test then writes a TOML file, sets variables, or both, and loads. Accepted settings are
 * checked field by field, refused ones by message text or exception type. The environment belongs
 * to the whole process, so these tests must not run on parallel threads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "config/config.hpp"
#include "core/errors.hpp"
#include "core/random.hpp"
#include "support/environment.hpp"
#include "support/symlinks.hpp"

using kivo::config::Config;
using kivo::config::Policy;

namespace {

// When Config starts to read another variable, add it here as well. Otherwise its value leaks in
// from the shell or from one test into the next.
constexpr const char* kVariables[] = {
    "KIVO_MODEL",           "KIVO_BASE_URL",     "KIVO_API_KEY",         "OPENAI_API_KEY",       "KIVO_WORKSPACE",
    "KIVO_READ_POLICY",     "KIVO_WRITE_POLICY", "KIVO_SHELL_POLICY",    "KIVO_NETWORK_POLICY",  "KIVO_MEMORY_POLICY",
    "KIVO_COMPUTER_POLICY", "KIVO_MAX_STEPS",    "KIVO_COMMAND_TIMEOUT", "KIVO_MAX_OUTPUT_CHARS"};

class ConfigTest : public ::testing::Test {
 protected:
  // Clearing has to come first: KIVO_WORKSPACE is in the list too and would be lost if it were set
  // earlier. The random id keeps test processes that run side by side out of each other's
  // directories.
  void SetUp() override {
    for (const char* name : kVariables) kivo::testing::unset_env(name);
    dir_ = std::filesystem::temp_directory_path() / ("kivo-config-" + kivo::core::new_id());
    std::filesystem::create_directories(dir_ / "project");
    kivo::testing::set_env("KIVO_WORKSPACE", dir_ / "project");
  }
  void TearDown() override {
    for (const char* name : kVariables) kivo::testing::unset_env(name);
    std::filesystem::remove_all(dir_);
  }
  // A second call replaces the text of the first, because the stream truncates the file. The
  // stream is a temporary that closes at the end of its statement, so the text is on disk before
  // the caller passes the path to load.
  std::string write_toml(const std::string& text) {
    auto path = dir_ / "kivo.toml";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

// Loads and returns the failure message, or "" when the load passed.
std::string failure(const std::optional<std::string>& path = std::nullopt) {
  try {
    Config::load(path);
    return "";
  } catch (const kivo::core::InvalidInput& error) {
    // Other exception types, such as IoError, are not turned into text. They leave this function
    // and fail the test.
    return error.what();
  }
}

}  // namespace

TEST_F(ConfigTest, DefaultsWithoutFileOrEnvironment) {
  Config config = Config::load();
  EXPECT_EQ(config.model, "gpt-5");
  EXPECT_EQ(config.base_url, "https://api.openai.com/v1");
  // A missing key does not stop the load; it comes back as an empty string.
  EXPECT_EQ(config.api_key, "");
  EXPECT_EQ(config.read_policy, Policy::Ask);
  EXPECT_EQ(config.computer_policy, Policy::Ask);
  EXPECT_EQ(config.max_steps, 30);
  EXPECT_EQ(config.command_timeout, 120);
  EXPECT_EQ(config.max_output_chars, 30000);
  // The temporary directory may itself sit behind a symlink, so the expected path is resolved
  // before comparing.
  EXPECT_EQ(config.workspace, std::filesystem::canonical(dir_ / "project").string());
}

TEST_F(ConfigTest, EnvironmentOverFileOverDefault) {
  // The model name and the shell policy are given in both file and environment, read and base_url
  // only in the file, and write in neither. That covers each level of precedence in one load. The
  // unknown [other] table must not make the load fail.
  std::string path = write_toml(
      "[model]\nname = \"file-model\"\nbase_url = \"https://file.example/v1\"\napi_key = \"file-key\"\n"
      "[permissions]\nread = \"always\"\nshell = \"never\"\n"
      "[runtime]\nmax_steps = \"12\"\ncommand_timeout = 5\nmax_output_chars = 77\n[other]\nx = 1\n");
  kivo::testing::set_env("KIVO_MODEL", "env-model");
  kivo::testing::set_env("KIVO_SHELL_POLICY", "always");
  Config config = Config::load(path);
  EXPECT_EQ(config.model, "env-model");
  EXPECT_EQ(config.base_url, "https://file.example/v1");
  EXPECT_EQ(config.api_key, "file-key");
  EXPECT_EQ(config.read_policy, Policy::Always);
  EXPECT_EQ(config.write_policy, Policy::Ask);
  EXPECT_EQ(config.shell_policy, Policy::Always);
  EXPECT_EQ(config.max_steps, 12);  // quoted digits count as a whole number
  EXPECT_EQ(config.command_timeout, 5);
  EXPECT_EQ(config.max_output_chars, 77);
}

// Precedence is KIVO_API_KEY, then OPENAI_API_KEY, then the file. Each step adds a stronger source
// while the weaker ones stay set, so each check proves an override.
TEST_F(ConfigTest, ApiKeyOrder) {
  std::string path = write_toml("[model]\napi_key = \"file-key\"\n");
  EXPECT_EQ(Config::load(path).api_key, "file-key");
  kivo::testing::set_env("OPENAI_API_KEY", "openai-key");
  EXPECT_EQ(Config::load(path).api_key, "openai-key");
  kivo::testing::set_env("KIVO_API_KEY", "kivo-key");
  EXPECT_EQ(Config::load(path).api_key, "kivo-key");
  // A variable that is set counts even when empty.
  kivo::testing::set_env("KIVO_API_KEY", "");
  // OPENAI_API_KEY and the file still hold keys here, so an empty result shows that load does not
  // fall through to them.
  EXPECT_EQ(Config::load(path).api_key, "");
}

TEST_F(ConfigTest, WorkspaceIsExpandedAndResolved) {
  std::filesystem::create_directories(dir_ / "a" / "b");
  // The path walks down to a/b and back up to project. Both directories are created first because
  // POSIX systems need them to exist to follow the \"..\" steps.
  kivo::testing::set_env("KIVO_WORKSPACE", dir_ / "a" / "b" / ".." / ".." / "project");
  EXPECT_EQ(Config::load().workspace, std::filesystem::canonical(dir_ / "project").string());
  KIVO_SKIP_WITHOUT_SYMLINKS();
  std::filesystem::create_directory_symlink(dir_ / "project", dir_ / "link");
  kivo::testing::set_env("KIVO_WORKSPACE", dir_ / "link");
  EXPECT_EQ(Config::load().workspace, std::filesystem::canonical(dir_ / "project").string());
  kivo::testing::set_env("KIVO_WORKSPACE", "~");
  // A lone \"~\" stands for the home directory, which is then resolved like any other workspace.
  EXPECT_EQ(Config::load().workspace, std::filesystem::canonical(getenv(kivo::testing::HOME_VARIABLE)).string());
}

// Rows with two faults pin the order of the checks: policies, then max_steps, then
// command_timeout, then the workspace. With KIVO_MAX_STEPS at -3 and KIVO_COMMAND_TIMEOUT at 0,
// the message is about max_steps.
TEST_F(ConfigTest, ValidationMessagesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string toml;
    // An empty message means the settings must load. An empty toml means load gets no path at all.
    std::string message;
  };
  std::string missing = (dir_ / "missing").string();
  // An empty KIVO_MAX_STEPS is an error and does not fall back to 30, while \" 7 \" passes with
  // its spaces. A negative max_output_chars is accepted, unlike the two limits that must be above
  // 0.
  std::vector<Case> cases = {
      {{{"KIVO_READ_POLICY", "ASK"}}, "", "read_policy 必须是 ask、always 或 never"},
      {{{"KIVO_COMPUTER_POLICY", "maybe"}, {"KIVO_MAX_STEPS", "0"}}, "", "computer_policy 必须是 ask、always 或 never"},
      {{{"KIVO_WRITE_POLICY", ""}}, "", "write_policy 必须是 ask、always 或 never"},
      {{}, "[permissions]\nmemory = \"Never\"\n", "memory_policy 必须是 ask、always 或 never"},
      {{}, "[runtime]\nmax_steps = 0\n", "max_steps 必须大于 0"},
      {{{"KIVO_MAX_STEPS", "-3"}, {"KIVO_COMMAND_TIMEOUT", "0"}}, "", "max_steps 必须大于 0"},
      {{{"KIVO_COMMAND_TIMEOUT", "0"}, {"KIVO_WORKSPACE", missing}}, "", "command_timeout 必须大于 0"},
      {{{"KIVO_WORKSPACE", missing}}, "", "项目目录不存在：" + missing},
      {{{"KIVO_MAX_STEPS", ""}}, "", "invalid literal for int() with base 10: ''"},
      {{{"KIVO_MAX_STEPS", "2.5"}}, "", "invalid literal for int() with base 10: '2.5'"},
      {{}, "[runtime]\nmax_steps = 1.5\n", "invalid literal for int() with base 10: '1.5'"},
      {{}, "[runtime]\ncommand_timeout = true\n", "invalid literal for int() with base 10: 'True'"},
      {{{"KIVO_MAX_OUTPUT_CHARS", "-1"}}, "", ""},
      {{{"KIVO_MAX_STEPS", " 7 "}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (const auto& [name, value] : c.env) kivo::testing::set_env(name.c_str(), value);
    std::optional<std::string> path;
    if (!c.toml.empty()) path = write_toml(c.toml);
    EXPECT_EQ(failure(path), c.message);
    // SetUp runs once for the whole table, so each row has to restore the starting environment
    // itself. Without this, the missing workspace of one row would fail the rows after it.
    for (const char* name : kVariables) kivo::testing::unset_env(name);
    kivo::testing::set_env("KIVO_WORKSPACE", dir_ / "project");
  }
}

TEST_F(ConfigTest, UnreadableOrBrokenFileStopsTheLoad) {
  // A path that was asked for must exist; the defaults do not stand in for it. Broken TOML, by
  // contrast, raises the same type as a bad value.
  EXPECT_THROW(Config::load((dir_ / "absent.toml").string()), kivo::core::IoError);
  EXPECT_THROW(Config::load(write_toml("[model\nname = 1")), kivo::core::InvalidInput);
}
