// The desktop start's default workspace folder.
#include "desktop/workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/errors.hpp"
#include "platform/files.hpp"
#include "platform/test_env.hpp"
#include "support/environment.hpp"
#include "support/symlinks.hpp"

namespace fs = std::filesystem;
using kivo::desktop::desktop_workspace;
using kivo::platform::files::path_from_utf8;
using kivo::platform::files::utf8_path;
using kivo::platform::testing::ScopedEnv;
using kivo::testing::TempFolder;

namespace {

// The after list is compared in full, so a row also fails when the call creates a folder it should
// have left out.
struct Case {
  const char* name;
  std::vector<std::string> existing;  // folders in Documents before the call
  std::string expected;               // the folder chosen
  std::vector<std::string> after;     // exactly the folders in Documents afterwards
};

// The home folder is HOME on Linux and USERPROFILE on Windows.
void set_home(ScopedEnv& env, const fs::path& home) {
  // Both variables are set on every platform, so the tests need no platform branch.
  env.set("HOME", utf8_path(home));
  env.set("USERPROFILE", utf8_path(home));
}

}  // namespace

TEST(DesktopWorkspaceTest, ChoosesAndCreatesTheDefaultFolderInDocuments) {
  const std::string kivo = "Kivo 工作空间";
  const std::string tulo = "Tulo 工作空间";
  const std::vector<Case> cases = {
      {"neither exists", {}, kivo, {kivo}},
      {"only the old name exists", {tulo}, tulo, {tulo}},
      {"both exist", {kivo, tulo}, kivo, {kivo, tulo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each row keeps folders made by one row from deciding the next.
    TempFolder home;
    ScopedEnv env;
    set_home(env, home.path());
    env.unset("KIVO_WORKSPACE");
    // With an empty list Documents itself is not made here, so the first row also requires the
    // call to create that parent.
    for (const auto& folder : c.existing) fs::create_directories(home.path() / "Documents" / path_from_utf8(folder));

    fs::path chosen = desktop_workspace();
    // canonical throws for a missing path, so this also proves that the chosen folder exists.
    EXPECT_EQ(chosen, fs::canonical(home.path() / "Documents" / path_from_utf8(c.expected)));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.path() / "Documents"))
      names.insert(utf8_path(entry.path().filename()));
    EXPECT_EQ(names, std::set<std::string>(c.after.begin(), c.after.end()));
  }
}

TEST(DesktopWorkspaceTest, AnEmptyVariableMeansTheDefault) {
  TempFolder home;
  ScopedEnv env;
  set_home(env, home.path());
  env.set("KIVO_WORKSPACE", "");
  fs::path chosen = desktop_workspace();
  // An empty value must behave like an unset one, not name an empty path.
  EXPECT_EQ(chosen, fs::canonical(home.path() / "Documents" / u8"Kivo 工作空间"));
}

TEST(DesktopWorkspaceTest, TheVariableWinsWithTildeExpandedAndIsCreatedResolved) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  TempFolder home;
  ScopedEnv env;
  set_home(env, home.path());
  // The home folder reached through a link: the answer is the resolved path.
  fs::create_directories(home.path() / "real");
  fs::create_symlink(home.path() / "real", home.path() / "link");
  // Only real exists beforehand, so the call has to expand the tilde, follow link and create both
  // folders below it.
  env.set("KIVO_WORKSPACE", "~/link/项目/新的");
  fs::path chosen = desktop_workspace();
  // Only the home part goes through canonical; real is spelled out, so an answer still containing
  // link fails.
  EXPECT_EQ(chosen, fs::canonical(home.path()) / "real" / u8"项目" / u8"新的");
  EXPECT_TRUE(fs::is_directory(chosen));
  // With the variable set, the default location must stay untouched.
  EXPECT_FALSE(fs::exists(home.path() / "Documents"));
}

TEST(DesktopWorkspaceTest, AFolderThatCannotBeCreatedFails) {
  TempFolder home;
  ScopedEnv env;
  set_home(env, home.path());
  // A file where Documents should be.
  { std::ofstream(home.path() / "Documents", std::ios::binary) << "x"; }
  env.unset("KIVO_WORKSPACE");
  // The default lies below Documents, and a regular file there cannot hold a folder, so creation
  // must fail as IoError.
  EXPECT_THROW(desktop_workspace(), kivo::core::IoError);
}
