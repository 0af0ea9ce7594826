/*
 * Checks a store that keeps copies of workspace files before they change and can put such a copy
 * back. Some tests call FileVersions directly with a source path and a path text, others go
 * through the write_file and edit_file tools, whose before-write callback is connected to the same
 * store in SetUp. Both routes end in one folder for each path text under versions_dir_, where a
 * version is a JSON record beside a copy of the bytes. The tests look at the listing, at that
 * folder and at the workspace file, since a restore touches all three.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "core/hash.hpp"
#include "platform/file_times.hpp"
#include "storage/file_versions.hpp"
#include "support/file_modes.hpp"
#include "support/symlinks.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using storage::FileVersions;

// File times with the system's full precision (std::filesystem keeps whole seconds only on Windows).
fs::file_time_type modified_at(const fs::path& path) {
  std::error_code error;
  const fs::file_time_type time = platform::last_write_time(path, error);
  // ASSERT_FALSE returns without a value and so compiles only in void functions; here the failure
  // is recorded and the time is returned all the same.
  EXPECT_FALSE(error) << error.message();
  return time;
}
void set_modified_at(const fs::path& path, fs::file_time_type time) {
  std::error_code error;
  platform::set_last_write_time(path, time, error);
  // A failed ASSERT leaves only this helper, so the calling test goes on with the file's old time.
  ASSERT_FALSE(error) << error.message();
}

// versions_ is given the address of store_lock_, and members are destroyed in reverse order, so
// the store has to stay declared after its lock.
class FileVersionsTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    versions_dir_ = root_ / "account" / "versions";
    // The store takes its folder and lock at construction, which is why it sits in an optional
    // until now. Nothing creates versions_dir_ here; the test of writes outside the workspace
    // depends on its absence.
    versions_.emplace(versions_dir_, &store_lock_);
    runtime_.write_policy = Policy::Always;
    // The workspace is passed as a function, so it is looked up when a write happens and not fixed
    // at this point.
    runtime_.before_write_callback = storage::make_before_agent_write(*versions_, [this] { return workspace_; });
  }
  // Follows the order of the listing and reads each copy by the name in the record's "file"
  // member, so a record whose copy is lost or misnamed shows up too.
  std::vector<std::string> contents_of(const std::string& relative) {
    std::vector<std::string> contents;
    for (const Json& record : versions_->list_file_versions(relative)) {
      contents.push_back(read_bytes(versions_->version_dir(relative) / record["file"].get<std::string>()));
    }
    return contents;
  }
  fs::path versions_dir_;
  std::recursive_mutex store_lock_;
  std::optional<FileVersions> versions_;
};

TEST_F(FileVersionsTest, RecordsACopyWithTimesModeAndARecord) {
  put("notes/a.txt", "hello");
  const fs::path source = workspace_ / "notes/a.txt";
  // The mode is 0641, unlike the 0600 expected of the copy below, so a copy that took over the
  // source's mode would fail.
  fs::permissions(source,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_exec);
  // Fifty hours back cannot be mistaken for the moment of copying, which is what the copy's time
  // would be if it were not carried over.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(50);
  set_modified_at(source, old_time);

  const std::optional<Json> record = versions_->create_file_version(source, "notes/a.txt");
  ASSERT_TRUE(record);
  std::vector<std::string> members;
  for (const auto& [key, value] : record->items()) members.push_back(key);
  // The comparison includes the order of the members, so the JSON type has to keep them as
  // inserted; sorted by name, "created_at" would come first.
  EXPECT_EQ(members, (std::vector<std::string>{"id", "path", "created_at", "size", "file"}));
  const std::string id = (*record)["id"];
  // Eight digits, T, twelve digits, Z, a dash and eight hex digits make an id of 31 characters.
  EXPECT_TRUE(std::regex_match(id, std::regex("20[0-9]{6}T[0-9]{12}Z-[0-9a-f]{8}"))) << id;
  EXPECT_EQ((*record)["path"], "notes/a.txt");
  EXPECT_EQ((*record)["size"], 5);
  EXPECT_EQ((*record)["file"], id + ".txt");

  // The folder name is the first 24 hex digits of the hash of the path text, so changing the hash
  // or the cut would lose sight of existing histories.
  const fs::path folder = versions_dir_ / core::sha256_hex("notes/a.txt").substr(0, 24);
  EXPECT_EQ(versions_->version_dir("notes/a.txt"), folder);
  const fs::path copy = folder / (id + ".txt");
  EXPECT_EQ(read_bytes(copy), "hello");
  EXPECT_EQ(modified_at(copy), old_time);
  // The history is the account's own: the folder and both files are for the owner alone.
  if (kivo::testing::HAS_PERMISSION_BITS) {
    using kivo::testing::mode_of;
    EXPECT_EQ(mode_of(copy), 0600u);
    EXPECT_EQ(mode_of(folder / (id + ".json")), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
  }
  // The record file holds the same object in the store's form.
  EXPECT_EQ(read_bytes(folder / (id + ".json")), core::dumps_pretty(*record));
}

TEST_F(FileVersionsTest, NothingIsRecordedForMissingFilesOrFolders) {
  fs::create_directories(workspace_ / "dir");
  EXPECT_FALSE(versions_->create_file_version(workspace_ / "missing.txt", "missing.txt"));
  EXPECT_FALSE(versions_->create_file_version(workspace_ / "dir", "dir"));
  // A refused recording must not leave an empty folder behind, and listing a path without a folder
  // gives an empty array, not an error.
  EXPECT_FALSE(fs::exists(versions_->version_dir("missing.txt")));
  EXPECT_EQ(versions_->list_file_versions("missing.txt"), Json::array());
}

// Creating the file records nothing, as there is no earlier content. Writing v2 then saves v1, and
// the edit to v3 saves v2, so the history reads v2, v1 while v3 is only in the workspace.
TEST_F(FileVersionsTest, TwoOverwritesGiveTwoVersionsNewestFirst) {
  EXPECT_EQ(call("write_file", {{"path", "notes/a.txt"}, {"content", "v1"}})["action"], "创建");
  EXPECT_EQ(versions_->list_file_versions("notes/a.txt"), Json::array());
  call("write_file", {{"path", "notes/a.txt"}, {"content", "v2"}});
  EXPECT_TRUE(call("edit_file", {{"path", "notes/a.txt"}, {"old_text", "v2"}, {"new_text", "v3"}})["ok"]);
  EXPECT_EQ(contents_of("notes/a.txt"), (std::vector<std::string>{"v2", "v1"}));
  EXPECT_EQ(get("notes/a.txt"), "v3");
  // The form of the path text matters: "./notes/a.txt" is another history.
  EXPECT_EQ(versions_->list_file_versions("./notes/a.txt"), Json::array());
}

TEST_F(FileVersionsTest, PathTextsInDifferentFormsHaveSeparateHistories) {
  put("notes/a.txt", "x");
  versions_->create_file_version(workspace_ / "notes/a.txt", "notes/a.txt");
  versions_->create_file_version(workspace_ / "notes/a.txt", "./notes/a.txt");
  // The content has not changed since the line above, yet a second version is expected: equal
  // copies are not merged.
  versions_->create_file_version(workspace_ / "notes/a.txt", "./notes/a.txt");
  EXPECT_NE(versions_->version_dir("notes/a.txt"), versions_->version_dir("./notes/a.txt"));
  EXPECT_EQ(versions_->list_file_versions("notes/a.txt").size(), 1u);
  EXPECT_EQ(versions_->list_file_versions("./notes/a.txt").size(), 2u);
}

TEST_F(FileVersionsTest, WritesOutsideTheWorkspaceAreNotVersioned) {
  // The file exists beforehand, so there is old content to record; only its place outside the
  // workspace keeps the store from being used.
  write_bytes(root_ / "outside.txt", "old");
  EXPECT_TRUE(call("write_file", {{"path", "../outside.txt"}, {"content", "new"}})["ok"]);
  EXPECT_FALSE(fs::exists(versions_dir_));
}

TEST_F(FileVersionsTest, AFailedRecordingStopsTheWrite) {
  put("a.txt", "before");
  fs::create_directories(versions_dir_.parent_path());
  // With a plain file at versions_dir_, no folder can be made below it and recording must fail.
  // The callback runs before the write, so a.txt keeps its content and the tool reports a failed
  // result.
  write_bytes(versions_dir_, "a file where the folder should be");
  const Json result = call("write_file", {{"path", "a.txt"}, {"content", "after"}});
  EXPECT_EQ(result["ok"], false);
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("[Errno")) << result;
  EXPECT_EQ(get("a.txt"), "before");
}

TEST_F(FileVersionsTest, RestoreRecordsTheCurrentContentAndBringsBackTheTimes) {
  put("a.txt", "first");
  const auto first_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  set_modified_at(workspace_ / "a.txt", first_time);
  const Json first = *versions_->create_file_version(workspace_ / "a.txt", "a.txt");
  put("a.txt", "second");

  // The restore first saves the current "second" as a new version and then puts "first" back, so a
  // restore can itself be undone.
  EXPECT_TRUE(versions_->restore_file_version("a.txt", first["id"].get<std::string>(), workspace_ / "a.txt"));
  EXPECT_EQ(get("a.txt"), "first");
  // The record has no member for the file's modification time, so this time can come only from the
  // copy, which got it when the version was made.
  EXPECT_EQ(modified_at(workspace_ / "a.txt"), first_time);
  EXPECT_EQ(contents_of("a.txt"), (std::vector<std::string>{"second", "first"}));

  // A deleted file comes back, folders included; nothing is recorded for the missing content.
  fs::remove_all(workspace_ / "gone");
  // The path text selects the history and the last argument is where the content goes; the two
  // need not match.
  EXPECT_TRUE(versions_->restore_file_version("a.txt", first["id"].get<std::string>(), workspace_ / "gone" / "a.txt"));
  EXPECT_EQ(get("gone/a.txt"), "first");
  EXPECT_EQ(versions_->list_file_versions("a.txt").size(), 2u);
}

TEST_F(FileVersionsTest, RestoreKeepsTheFilesModeAndNeverWritesThroughALink) {
  put("a.txt", "first");
  fs::permissions(workspace_ / "a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string id = (*versions_->create_file_version(workspace_ / "a.txt", "a.txt"))["id"];
  put("a.txt", "second");
  EXPECT_TRUE(versions_->restore_file_version("a.txt", id, workspace_ / "a.txt"));
  EXPECT_EQ(get("a.txt"), "first");
  if (kivo::testing::HAS_PERMISSION_BITS) {
    // The stored copy is 0600, so 0640 here has to come from the file being replaced.
    EXPECT_EQ(fs::status(workspace_ / "a.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  // A link put in the file's place is replaced by the restored file; its target is left alone.
  write_bytes(root_ / "outside.txt", "secret");
  fs::remove(workspace_ / "a.txt");
  // The check for symlinks stands here so that the part above also runs on systems without them.
  KIVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_symlink(root_ / "outside.txt", workspace_ / "a.txt");
  EXPECT_TRUE(versions_->restore_file_version("a.txt", id, workspace_ / "a.txt"));
  EXPECT_EQ(read_bytes(root_ / "outside.txt"), "secret");
  // symlink_status does not follow links, so a regular file here means that the link itself is
  // gone.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(workspace_ / "a.txt")));
  EXPECT_EQ(get("a.txt"), "first");
}

TEST_F(FileVersionsTest, RestoreRefusesForeignMalformedAndBrokenVersions) {
  put("a.txt", "a");
  put("b.txt", "b");
  const Json a = *versions_->create_file_version(workspace_ / "a.txt", "a.txt");
  const std::string a_id = a["id"];
  const std::string b_id = (*versions_->create_file_version(workspace_ / "b.txt", "b.txt"))["id"];
  // A record of a.txt copied into b.txt's folder still names a.txt.
  fs::copy_file(versions_->version_dir("a.txt") / (a_id + ".json"), versions_->version_dir("b.txt") / (a_id + ".json"));
  EXPECT_FALSE(versions_->restore_file_version("a.txt", b_id, workspace_ / "a.txt"));  // not in this folder
  EXPECT_FALSE(versions_->restore_file_version("b.txt", a_id, workspace_ / "b.txt"));  // a record of another path
  // The list covers an empty id, dashes only, a step up, an added suffix, both kinds of separator,
  // a dot and an id of plausible form that does not exist. Each must give false, not an exception.
  for (const std::string& id : {std::string(""), std::string("---"), "../" + a_id, a_id + ".json", "x/" + a_id,
                                "x\\" + a_id, std::string("."), std::string("nosuchid")}) {
    EXPECT_FALSE(versions_->restore_file_version("a.txt", id, workspace_ / "a.txt")) << id;
  }
  // A missing copy.
  fs::remove(versions_->version_dir("a.txt") / a["file"].get<std::string>());
  EXPECT_FALSE(versions_->restore_file_version("a.txt", a_id, workspace_ / "a.txt"));
  EXPECT_EQ(get("a.txt"), "a");
  EXPECT_EQ(get("b.txt"), "b");
  // A record without its copy is still listed. The count of one also shows that the refused
  // restores did not save the current content first.
  EXPECT_EQ(versions_->list_file_versions("a.txt").size(), 1u);
  EXPECT_EQ(versions_->list_file_versions("b.txt").size(), 2u);  // its own and the planted one
}

// Records are the .json files of the folder, so a copy of a JSON source named id.json would
// overwrite its own record. The added ".copy" avoids this in any letter case: DATA.JSON gives
// id.JSON.copy.
TEST_F(FileVersionsTest, JsonSourcesGetACopyNameThatIsNoRecord) {
  for (const char* name : {"data.json", "DATA.JSON", "conf.Json"}) {
    put(name, "{\"k\": 1}");
    const Json record = *versions_->create_file_version(workspace_ / name, name);
    const std::string file = record["file"];
    EXPECT_EQ(file, record["id"].get<std::string>() + fs::path(name).extension().string() + ".copy") << name;
    EXPECT_EQ(read_bytes(versions_->version_dir(name) / file), "{\"k\": 1}");
    EXPECT_EQ(versions_->list_file_versions(name), Json::array({record})) << name;
    put(name, "changed");
    EXPECT_TRUE(versions_->restore_file_version(name, record["id"].get<std::string>(), workspace_ / name));
    EXPECT_EQ(get(name), "{\"k\": 1}");
    EXPECT_EQ(versions_->list_file_versions(name).size(), 2u);
  }
  // Without an extension the copy's name is the bare id: 8 + 1 + 12 + 1 + 1 + 8 = 31 characters.
  put("Makefile", "all:");
  EXPECT_EQ((*versions_->create_file_version(workspace_ / "Makefile", "Makefile"))["file"].get<std::string>().size(),
            31u);
}

// The two unusable records have the latest dates in their file names and would lead a listing
// sorted by name. Order comes from created_at, newest first; a record without it is kept and goes
// last, while one without an id is dropped.
TEST_F(FileVersionsTest, ListingSkipsBrokenRecordsAndSortsByCreationTime) {
  put("a.txt", "x");
  const fs::path folder = versions_->version_dir("a.txt");
  fs::create_directories(folder);
  write_bytes(folder / "20990101T000000000000Z-00000000.json", "{broken");
  write_bytes(folder / "20990101T000000000001Z-00000000.json", "{}");
  write_bytes(folder / "old.json", R"({"id": "old", "created_at": "2001-01-01T00:00:00+00:00"})");
  write_bytes(folder / "new.json", R"({"id": "new", "created_at": "2030-01-01T00:00:00+00:00"})");
  write_bytes(folder / "none.json", R"({"id": "none"})");
  std::vector<std::string> ids;
  for (const Json& record : versions_->list_file_versions("a.txt")) ids.push_back(record["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "old", "none"}));
}

TEST_F(FileVersionsTest, LargeFilesAreCopiedWhole) {
  // The seven odd bytes leave a partial last block for any copy buffer whose size is a larger
  // power of two.
  std::string big(9 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  put("big.bin", big);
  const Json record = *versions_->create_file_version(workspace_ / "big.bin", "big.bin");
  EXPECT_EQ(record["size"], big.size());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both nine-megabyte strings on a
  // failure.
  EXPECT_TRUE(read_bytes(versions_->version_dir("big.bin") / record["file"].get<std::string>()) == big);
}

}  // namespace
}  // namespace kivo::tools::testing
