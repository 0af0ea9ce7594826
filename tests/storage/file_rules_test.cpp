// The rules every file of the store follows: bytes on disk, defaults for broken files, failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/errors.hpp"
#include "storage/file_bytes.hpp"
#include "storage/json_file.hpp"
#include "storage/local_store.hpp"
#include "support/environment.hpp"
#include "support/file_modes.hpp"
#include "support/skip.hpp"
#include "support/symlinks.hpp"

namespace kivo::storage {
namespace {

using core::Json;
using kivo::testing::TempFolder;
using testing::read_bytes;
using testing::write_bytes;

class FileRulesTest : public ::testing::Test {
 protected:
  // Declared before root_, whose initializer uses its path.
  TempFolder temp_;
  // Two levels that do not exist yet, so a store opened here has to create the parents as well.
  fs::path root_ = temp_.path() / "accounts" / "u1";
};

TEST_F(FileRulesTest, NewFolderHoldsOnlyTheThreeSubfolders) {
  LocalStore store(root_);
  std::set<std::string> names;
  // Opening the store is the only step so far, so the names found are what the constructor itself
  // creates; settings, memories and schedules have paths but no files until the first save.
  for (const auto& entry : fs::directory_iterator(store.root())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"sessions", "skills", "versions"}));
  EXPECT_EQ(store.load_settings(), Json::object());
  EXPECT_EQ(store.list_sessions(), Json::array());
  EXPECT_EQ(store.settings_path(), store.root() / "settings.json");
  EXPECT_EQ(store.memories_path(), store.root() / "memories.json");
  EXPECT_EQ(store.schedules_path(), store.root() / "schedules.json");
}

// The data folder holds conversations, settings and memories: readable by the account's owner only,
// whatever the umask gives ordinary files.
TEST_F(FileRulesTest, FoldersAreTheOwnersAloneAndSoAreTheFiles) {
  KIVO_SKIP_ON_WINDOWS("Windows keeps no permission bits; an ACL decides there");
  // With a mask of 022, default creation would give folders 0755 and files 0644. The 0700 and 0600
  // expected below can therefore only come from modes the store chooses itself.
  kivo::testing::ScopedUmask umask(022);
  using kivo::testing::mode_of;
  LocalStore store(root_);
  // The list starts with the parent folder, since the store creates that one too and it must be
  // just as closed.
  for (const fs::path& folder :
       {temp_.path() / "accounts", root_, store.sessions_dir(), store.skills_dir(), store.versions_dir()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  store.save_settings(Json{{"model", "m"}});
  Json session = store.create_session();
  store.save_memory("称呼", "叫我小王");
  for (const fs::path& file :
       {store.settings_path(), store.sessions_dir() / (session["id"].get<std::string>() + ".json"),
        store.memories_path()}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

TEST_F(FileRulesTest, RootIsAbsoluteWithLinksResolved) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_directories(root_);
  fs::create_symlink(root_, temp_.path() / "link");
  LocalStore store(temp_.path() / "link");
  // The expected path is made canonical as well, because the temporary folder's own path may run
  // through a link on some systems.
  EXPECT_EQ(store.root(), fs::canonical(root_));
  EXPECT_TRUE(store.root().is_absolute());
}

TEST_F(FileRulesTest, DefaultRootIsKivoUnderAppdataOrTheLegacyFolder) {
  const char* saved = std::getenv("APPDATA");
  // Copied into a string because the pointer from getenv may no longer be valid once the variable
  // is changed.
  std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  kivo::testing::set_env("APPDATA", temp_.path());
  // The three steps cover the choice in order: neither folder exists and the answer is Kivo, only
  // Tulo exists and it is used, both exist and Kivo wins.
  EXPECT_EQ(default_store_root(), temp_.path() / "Kivo");
  fs::create_directories(temp_.path() / "Tulo");
  EXPECT_EQ(default_store_root(), temp_.path() / "Tulo");
  fs::create_directories(temp_.path() / "Kivo");
  EXPECT_EQ(default_store_root(), temp_.path() / "Kivo");
  // The environment belongs to the whole process, so a variable that was unset before is unset
  // again instead of being left empty.
  if (old) {
    kivo::testing::set_env("APPDATA", old->c_str());
  } else {
    kivo::testing::unset_env("APPDATA");
  }
}

TEST_F(FileRulesTest, WritesTwoSpaceIndentRawChineseAndNoTrailingNewline) {
  LocalStore store(root_);
  Json settings = Json::object();
  settings["model"] = "模型 ✓";
  settings["empty"] = Json::object();
  settings["policies"] = Json::array({"ask", 1, true, nullptr});
  store.save_settings(settings);
  // The raw bytes are compared because parsing would hide the layout: escaped Chinese, an empty
  // object spread over two lines or a final newline would all load to the same value.
  EXPECT_EQ(read_bytes(store.settings_path()),
            "{\n"
            "  \"model\": \"模型 ✓\",\n"
            "  \"empty\": {},\n"
            "  \"policies\": [\n"
            "    \"ask\",\n"
            "    1,\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
  EXPECT_EQ(store.load_settings(), settings);
}

TEST_F(FileRulesTest, SaveKeepsMemberOrderAndNothingElse) {
  LocalStore store(root_);
  Json settings = Json::object();
  settings["zeta"] = 1;
  settings["alpha"] = 2;
  store.save_settings(settings);
  Json loaded = store.load_settings();
  ASSERT_EQ(loaded.size(), 2u);
  // The keys were inserted against alphabetical order, so a sorting writer would put alpha first
  // and fail here.
  EXPECT_EQ(loaded.begin().key(), "zeta");
}

TEST_F(FileRulesTest, BrokenSettingsReadAsEmptyObject) {
  // Besides malformed text, the list holds valid JSON that is not an object, a string with a byte
  // that is not UTF-8, and a complete object followed by a second one. None of them may throw or
  // be read in part.
  const std::vector<std::string> contents = {
      "", "{", "not json", "{\"a\": 1,}", "[1, 2]", "\"text\"", "42", "{\"a\": \"\xff\"}", "{\"a\": 1} {}",
  };
  LocalStore store(root_);
  for (const auto& content : contents) {
    write_bytes(store.settings_path(), content);
    EXPECT_EQ(store.load_settings(), Json::object()) << content;
  }
  fs::remove(store.settings_path());
  EXPECT_EQ(store.load_settings(), Json::object());
}

TEST_F(FileRulesTest, LeftoverTemporaryFilesAreIgnored) {
  LocalStore store(root_);
  Json record = store.create_session();
  std::string id = record["id"];
  // An interrupted write leaves a complete-looking temporary file beside the target.
  fs::copy_file(store.sessions_dir() / (id + ".json"), store.sessions_dir() / "ffff.json.tmp");
  // Only the temporary file exists for the settings, so the empty object expected below shows that
  // it is not used in place of the missing target.
  write_bytes(store.settings_path().string() + ".tmp", "{\"model\": \"half");
  write_bytes(store.root() / "secrets.tmp", "{");
  Json listed = store.list_sessions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(store.load_settings(), Json::object());
  // The leftover is still there, and a new save has to succeed in spite of it.
  store.save_settings(Json{{"model", "m"}});
  EXPECT_EQ(store.load_settings()["model"], "m");
}

TEST_F(FileRulesTest, WriteFailureRaisesAndKeepsTheTarget) {
  LocalStore store(root_);
  // A folder where the file should be: the rename cannot replace it.
  fs::create_directories(store.settings_path() / "inner");
  // The folder is not empty, so it cannot be replaced by a file. The error has to reach the
  // caller, and the inner folder must survive.
  EXPECT_THROW(store.save_settings(Json{{"a", 1}}), core::IoError);
  EXPECT_TRUE(fs::is_directory(store.settings_path() / "inner"));
  // Reading a folder as if it were the settings file gives the default, as any other unreadable
  // content does.
  EXPECT_EQ(store.load_settings(), Json::object());
}

TEST_F(FileRulesTest, WriteCreatesMissingParents) {
  fs::path target = temp_.path() / "a" / "b" / "c.json";
  // Neither a nor b exists, so the write has to create both levels before it can place the file.
  write_json_file(target, Json::array({"中"}));
  EXPECT_EQ(read_bytes(target), "[\n  \"中\"\n]");
  // The fallback is the caller's argument, so a missing file can read as an array here and as an
  // object for settings.
  EXPECT_EQ(read_json_file(temp_.path() / "missing.json", Json::array()), Json::array());
}

}  // namespace
}  // namespace kivo::storage
