// The file panel's operations against a temporary workspace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_fixture.hpp"
#include "app/file_panel.hpp"
#include "core/errors.hpp"
#include "platform/files.hpp"
#include "support/fifo.hpp"
#include "support/skip.hpp"
#include "support/symlinks.hpp"
#include "tools/text_lines.hpp"

namespace kivo::app {
namespace {

namespace fs = std::filesystem;
namespace panel = file_panel;
using core::Json;

// Calls the file panel's functions directly on an application and checks the JSON they return, the
// refusals they throw and the bytes left on disk. put() and content_of() bypass the panel, so a
// test can prepare or inspect files without recording a version, and refusal() turns a thrown
// InvalidInput into text that can be compared. Order matters in the history tests, because
// overwriting through write_file is what creates the versions that are then listed, compared and
// restored. The tests of copy names and query strings need no application.
class FilePanelTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    app_ = make_app();
  }

  // Writes in binary mode, so newlines reach the disk as given on every platform. Names go through
  // path_from_utf8 because a plain narrow string would be read in the system code page on Windows.
  void put(const std::string& relative, const std::string& content) {
    const fs::path file = workspace_ / platform::files::path_from_utf8(relative);
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and the next panel call sees it complete.
    std::ofstream(file, std::ios::binary) << content;
  }
  std::string content_of(const std::string& relative) {
    return platform::files::read_all(workspace_ / platform::files::path_from_utf8(relative));
  }

  std::unique_ptr<KivoApplication> app_;
};

// The message of the refusal, "" when the call succeeded.
std::string refusal(const std::function<void()>& call) {
  // Only InvalidInput is turned into text. Any other exception passes through to the caller, so an
  // unexpected failure is not mistaken for a refusal.
  try {
    call();
    return "";
  } catch (const core::InvalidInput& error) {
    return error.what();
  }
}

// Keeps the listing's own order, so comparing the result checks the sorting as well as which names
// are present.
std::vector<std::string> names_of(const Json& listing) {
  std::vector<std::string> names;
  for (const Json& entry : listing["entries"]) names.push_back(entry["name"]);
  return names;
}

TEST_F(FilePanelTest, ListsFoldersFirstThenFilesByFoldedNameWithoutExcludedNames) {
  for (const char* folder : {"src", "node_modules", ".git", ".venv", "__pycache__", "Docs"})
    fs::create_directories(workspace_ / folder);
  put("README.md", "# 项目");
  put("b.txt", "b");
  put("A.txt", "aa");
  put("src/main.cpp", "int main() {}");
  const Json listing = panel::list_files(*app_, "");
  EXPECT_EQ(listing["path"], "");
  // Case is ignored when sorting: b.txt comes before README.md, although by bytes R (82) would
  // precede b (98).
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"Docs", "src", "A.txt", "b.txt", "README.md"}));
  // A folder's size is null, which keeps it apart from an empty file with size 0.
  EXPECT_EQ(listing["entries"][1], (Json{{"name", "src"}, {"path", "src"}, {"type", "directory"}, {"size", nullptr}}));
  EXPECT_EQ(listing["entries"][2], (Json{{"name", "A.txt"}, {"path", "A.txt"}, {"type", "file"}, {"size", 2}}));

  const Json inner = panel::list_files(*app_, "src");
  EXPECT_EQ(inner["path"], "src");
  EXPECT_EQ(inner["entries"][0]["path"], "src/main.cpp");
  // A listing answers with the normalised path: the detour through the parent and the trailing
  // slash are gone.
  EXPECT_EQ(panel::list_files(*app_, "src/../src/")["path"], "src");
}

TEST_F(FilePanelTest, ListsAtMostFiveHundredEntries) {
  // Numbering from 1000 gives all names the same width, so text order equals number order. Entry
  // 499 is then 1000 + 499, f1499.txt, which means the limit has to be applied after sorting, as
  // directory iteration has no set order.
  for (int i = 0; i < 600; ++i) put("many/f" + std::to_string(1000 + i) + ".txt", "");
  const Json listing = panel::list_files(*app_, "many");
  ASSERT_EQ(listing["entries"].size(), 500u);
  EXPECT_EQ(listing["entries"][499]["name"], "f1499.txt");
}

TEST_F(FilePanelTest, LinksCountByWhereTheyLead) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt", std::ios::binary) << "x";
  fs::create_directories(workspace_ / "real");
  put("target.txt", "t");
  fs::create_directory_symlink(outside, workspace_ / "out_folder");
  fs::create_symlink(outside / "secret.txt", workspace_ / "out_file");
  fs::create_symlink(workspace_ / "nowhere", workspace_ / "dangling");
  fs::create_directory_symlink(workspace_ / "real", workspace_ / "in_folder");
  fs::create_symlink(workspace_ / "target.txt", workspace_ / "in_file");
  const Json listing = panel::list_files(*app_, "");
  // The two links leading outside and the dangling one are left out. The links that stay inside
  // are classed by their target, which puts in_folder among the folders.
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"in_folder", "real", "in_file", "target.txt"}));
  EXPECT_EQ(listing["entries"][0]["type"], "directory");
  // The one byte is the size of target.txt, not of the link.
  EXPECT_EQ(listing["entries"][2]["size"], 1);
  // Going through a link that leads out is leaving the workspace.
  EXPECT_EQ(refusal([&] { panel::list_files(*app_, "out_folder"); }), "路径超出了项目文件夹");
  EXPECT_EQ(refusal([&] { panel::preview_project_file(*app_, "out_file"); }), "路径超出了项目文件夹");
}

TEST_F(FilePanelTest, EveryRouteButReadingRefusesPathsOutsideTheWorkspace) {
  std::ofstream(root_ / "outside.txt", std::ios::binary) << "外面的内容\n";
  const std::string climb = "../outside.txt";
  const std::string absolute = (root_ / "outside.txt").string();
  // The folder sub is not created, so the third path climbs out through a name that does not
  // exist.
  for (const std::string& path : {climb, absolute, std::string("sub/../../outside.txt")}) {
    SCOPED_TRACE(path);
    // Consent is given and the version id names nothing saved, so the path check has to come
    // before the version lookup, or the message would be another one.
    const std::vector<std::function<void()>> calls = {
        [&] { panel::list_files(*app_, path); },
        [&] { panel::preview_project_file(*app_, path); },
        [&] { panel::open_project_file(*app_, path); },
        [&] { panel::save_project_copy(*app_, path); },
        [&] { panel::file_versions(*app_, path); },
        [&] { panel::write_file(*app_, path, "改写", true); },
        [&] { panel::restore_file_version(*app_, path, "20250101T000000000000Z-aaaaaaaa", true); },
        [&] { panel::file_version_text(*app_, path, "20250101T000000000000Z-aaaaaaaa"); },
    };
    for (const auto& call : calls) EXPECT_EQ(refusal(call), "路径超出了项目文件夹");
    // Reading is the exception: the same three spellings give the content, without its final
    // newline.
    EXPECT_EQ(panel::read_file(*app_, path)["content"], "外面的内容");
  }
  EXPECT_EQ(platform::files::read_all(root_ / "outside.txt"), "外面的内容\n");
  // The explicit length 3 keeps the null character in the string; built from the literal alone it
  // would end after the a.
  EXPECT_EQ(refusal([&] { panel::list_files(*app_, std::string("a\0b", 3)); }), "路径中不能包含空字符");
}

// Paths whose text stays inside but which lead out: a link reached after a missing name and "..", and
// a link to a missing file outside (a project checked out from elsewhere can carry one).
TEST_F(FilePanelTest, LinksReachedAfterAMissingNameOrLeftDanglingLeadOutside) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt", std::ios::binary) << "secret";
  fs::create_directory_symlink(outside, workspace_ / "out_folder");
  fs::create_symlink(outside / "new.txt", workspace_ / "dangling");
  // With this policy and the consent passed below, only the path check is left to stop a save.
  app_->update_settings({{"write_policy", "always"}});
  for (const std::string path : {"missing/../out_folder/secret.txt", "missing/../out_folder", "dangling"}) {
    SCOPED_TRACE(path);
    const std::vector<std::function<void()>> calls = {
        [&] { panel::list_files(*app_, path); },
        [&] { panel::preview_project_file(*app_, path); },
        [&] { panel::save_project_copy(*app_, path); },
        [&] { panel::file_versions(*app_, path); },
        [&] { panel::write_file(*app_, path, "改写", true); },
        [&] { panel::restore_file_version(*app_, path, "20250101T000000000000Z-aaaaaaaa", true); },
    };
    // The path check also wins over the check of the kind: secret.txt is no folder and dangling
    // has no target, yet neither is reported as missing.
    for (const auto& call : calls) EXPECT_EQ(refusal(call), "路径超出了项目文件夹");
  }
  EXPECT_EQ(platform::files::read_all(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  // The one entry is secret.txt; a copy or a temporary file left behind outside would raise the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// A folder swapped for a link to outside while saves go on: each save lands inside or is refused.
TEST_F(FilePanelTest, SavesIntoAFolderSwappedForALinkNeverReachOutside) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(workspace_ / "d");
  fs::create_directories(workspace_ / "d_real");
  fs::create_directory_symlink(outside, workspace_ / "d_link");
  // A jthread joins on every way out of the test, also when a save throws something unexpected.
  std::jthread swapper([&](std::stop_token stop) {
    const auto swap = [&](const char* from, const char* to) {
      // Renames may fail while a save is using the folder. The error code overload matters,
      // because an exception leaving this thread's function would terminate the process.
      std::error_code ignored;
      fs::rename(workspace_ / from, workspace_ / to, ignored);
    };
    while (!stop.stop_requested()) {
      // When all four renames succeed, d is a real folder, then missing, then the link to outside,
      // then missing again, and at last the real folder once more.
      swap("d", "d_real");
      swap("d_link", "d");
      swap("d", "d_link");
      swap("d_real", "d");
    }
  });
  int saved = 0;
  // Half a second of swaps, longer on a loaded machine until one save has gone through.
  const auto start = std::chrono::steady_clock::now();
  const auto going = [&] {
    const auto spent = std::chrono::steady_clock::now() - start;
    return spent < std::chrono::milliseconds(500) || (saved == 0 && spent < std::chrono::seconds(10));
  };
  // The count ends the loop early on a fast machine. If nothing has been saved after 500 ms, the
  // time limit stretches to 10 seconds.
  for (int i = 0; i < 20000 && going(); ++i) {
    try {
      saved += refusal([&] { panel::write_file(*app_, "d/f.txt", "x", true); }).empty() ? 1 : 0;
    } catch (const std::exception&) {  // a system failure of a save caught mid-swap is a refusal too
    }
  }
  swapper.request_stop();
  // Joined before the checks, so that no rename is running while the outside folder is inspected.
  swapper.join();
  EXPECT_FALSE(fs::exists(outside / "f.txt"));
  // If all saves were refused, the check above would hold without showing where a successful save
  // lands.
  EXPECT_GT(saved, 0);
}

TEST_F(FilePanelTest, AFifoIsNeitherSavedOverNorWaitedOn) {
  KIVO_SKIP_WITHOUT_FIFOS();
  const fs::path fifo = workspace_ / "pipe.txt";
  kivo::testing::make_fifo(fifo);
  std::string saved, read, previewed, copied;
  // Opening a FIFO normally blocks until the other end is opened, so each call runs under
  // answers_promptly and leaves its message in a variable for the comparison that follows.
  EXPECT_TRUE(kivo::testing::answers_promptly(
      fifo, [&] { saved = refusal([&] { panel::write_file(*app_, "pipe.txt", "x", true); }); }));
  EXPECT_EQ(saved, "目标不是普通文件，不能写入：" + fifo.string());
  EXPECT_TRUE(
      kivo::testing::answers_promptly(fifo, [&] { read = refusal([&] { panel::read_file(*app_, "pipe.txt"); }); }));
  // Reading, previewing and copying treat the FIFO as no file at all, while saving says that the
  // target is not a regular file and gives its full path.
  EXPECT_EQ(read, "文件不存在：pipe.txt");
  EXPECT_TRUE(kivo::testing::answers_promptly(
      fifo, [&] { previewed = refusal([&] { panel::preview_project_file(*app_, "pipe.txt"); }); }));
  EXPECT_EQ(previewed, "文件不存在");
  EXPECT_TRUE(kivo::testing::answers_promptly(
      fifo, [&] { copied = refusal([&] { panel::save_project_copy(*app_, "pipe.txt"); }); }));
  EXPECT_EQ(copied, "文件不存在");
  // The save has not put a regular file in the FIFO's place, and the next line shows that no
  // version was recorded either.
  EXPECT_TRUE(kivo::testing::is_fifo(fifo));
  EXPECT_EQ(panel::file_versions(*app_, "pipe.txt")["items"].size(), 0u);
}

TEST_F(FilePanelTest, MissingTargetsAreRefusedByKind) {
  fs::create_directories(workspace_ / "folder");
  put("file.txt", "x");
  EXPECT_EQ(refusal([&] { panel::list_files(*app_, "nothing"); }), "文件夹不存在");
  EXPECT_EQ(refusal([&] { panel::list_files(*app_, "file.txt"); }), "文件夹不存在");
  // A folder counts as a missing file, just as a file counted as a missing folder above.
  for (const std::string& path : {std::string("nothing.txt"), std::string("folder")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(refusal([&] { panel::preview_project_file(*app_, path); }), "文件不存在");
    EXPECT_EQ(refusal([&] { panel::open_project_file(*app_, path); }), "文件不存在");
    EXPECT_EQ(refusal([&] { panel::save_project_copy(*app_, path); }), "文件不存在");
    // The id x names no version, yet the answer is about the file: its existence is checked first.
    EXPECT_EQ(refusal([&] { panel::restore_file_version(*app_, path, "x", true); }), "文件不存在");
  }
  // The history of a file that is gone can still be listed.
  EXPECT_EQ(panel::file_versions(*app_, "nothing.txt"), (Json{{"path", "nothing.txt"}, {"items", Json::array()}}));
}

TEST_F(FilePanelTest, ReadingAnswersTheFirstTwoThousandLinesWithoutNumbers) {
  std::string text;
  for (int i = 1; i <= 3000; ++i) text += "第 " + std::to_string(i) + " 行 | 表格\n";
  put("long.txt", text);
  // With the policy at ask the panel's read still goes through without a question; the value never
  // blocks it, as a later test shows.
  app_->update_settings({{"read_policy", "ask"}});
  const Json answer = panel::read_file(*app_, "long.txt");
  EXPECT_EQ(answer["path"], "long.txt");
  EXPECT_EQ(answer["total_lines"], 3000);
  EXPECT_EQ(answer["truncated"], true);
  std::string expected;
  for (int i = 1; i <= 2000; ++i) expected += (i > 1 ? "\n" : "") + ("第 " + std::to_string(i) + " 行 | 表格");
  // The read tool's output limit cuts the text first; everything kept is the file's own text.
  const std::string content = answer["content"];
  ASSERT_FALSE(content.empty());
  // What follows the last newline may be a cut line or a note about the limit, so only the text
  // before it is compared.
  const size_t note = content.rfind('\n');
  EXPECT_EQ(expected.substr(0, note), content.substr(0, note));
  // The line numbers in front have to go, but the bar inside each line belongs to the file, so
  // removing numbers must not cut at just any bar.
  EXPECT_EQ(content.find("     1 | "), std::string::npos);
}

TEST_F(FilePanelTest, ReadingAShortFileGivesItWhole) {
  put("notes/a.txt", "一\n  二 | 三\n");
  // The indentation and the bar of the second line survive. The final newline is dropped and does
  // not count as a third line.
  EXPECT_EQ(panel::read_file(*app_, "notes/a.txt"),
            (Json{{"path", "notes/a.txt"}, {"content", "一\n  二 | 三"}, {"total_lines", 2}, {"truncated", false}}));
}

TEST_F(FilePanelTest, ReadingFailuresCarryTheToolsMessage) {
  // The byte e9 opens a three-byte sequence in UTF-8, and nothing follows it, so the file is not
  // valid text.
  put("latin1.txt", "caf\xe9");
  EXPECT_NE(refusal([&] { panel::read_file(*app_, "latin1.txt"); }), "");
  EXPECT_EQ(refusal([&] { panel::read_file(*app_, "missing.txt"); }), "文件不存在：missing.txt");
  put("a.txt", "a");
  app_->update_settings({{"read_policy", "never"}});
  EXPECT_EQ(refusal([&] { panel::read_file(*app_, "a.txt"); }), "read 权限已被禁用");
}

TEST_F(FilePanelTest, SavingCreatesThenOverwritesWithOneVersion) {
  // Consent is checked before any work: without it not even the docs folder is created.
  EXPECT_EQ(refusal([&] { panel::write_file(*app_, "docs/new.md", "x", false); }), "尚未确认保存操作");
  EXPECT_FALSE(fs::exists(workspace_ / "docs"));

  const Json created = panel::write_file(*app_, "docs/new.md", "第一版\n", true);
  // Three characters of three bytes each and one newline make 10 bytes. The count is the same
  // where the file on disk gets two-byte line ends.
  EXPECT_EQ(created, (Json{{"ok", true}, {"path", "docs/new.md"}, {"bytes", 10}, {"action", "创建"}}));
  EXPECT_EQ(panel::file_versions(*app_, "docs/new.md")["items"].size(), 0u);

  const Json overwritten = panel::write_file(*app_, "docs/new.md", "第二版\n", true);
  EXPECT_EQ(overwritten["action"], "覆盖");
  // Creating replaced nothing and left no version; the overwrite kept the replaced content as one.
  const Json items = panel::file_versions(*app_, "docs/new.md")["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["path"], "docs/new.md");
  EXPECT_EQ(content_of("docs/new.md"), tools::to_platform_newlines("第二版\n"));  // written in text mode
}

TEST_F(FilePanelTest, SavingIsRefusedWhenWritingIsDisabled) {
  put("a.txt", "原文");
  app_->update_settings({{"write_policy", "never"}});
  // Consent does not override the setting: approved is true, and the file and its history still
  // stay as they were.
  EXPECT_EQ(refusal([&] { panel::write_file(*app_, "a.txt", "新", true); }), "设置中已禁止写入文件");
  EXPECT_EQ(content_of("a.txt"), "原文");
  EXPECT_EQ(panel::file_versions(*app_, "a.txt")["items"].size(), 0u);
}

TEST_F(FilePanelTest, SavingATildePathStaysInsideTheWorkspace) {
  // The tilde is an ordinary folder name here and is not expanded to the home directory.
  const Json answer = panel::write_file(*app_, "~/panel-note.txt", "内", true);
  EXPECT_EQ(answer["path"], "~/panel-note.txt");
  EXPECT_EQ(content_of("~/panel-note.txt"), "内");
}

TEST_F(FilePanelTest, CopiesTakeTheFirstFreeNameAndKeepTheFileTimes) {
  put("报告.docx", "内容");
  const fs::path original = workspace_ / u8"报告.docx";
  // Thirty hours back is far enough from now that a copy stamped with the current time could not
  // match.
  const auto old_time = fs::last_write_time(original) - std::chrono::hours(30);
  fs::last_write_time(original, old_time);
  EXPECT_EQ(panel::save_project_copy(*app_, "报告.docx"),
            (Json{{"path", "报告 - 副本.docx"}, {"name", "报告 - 副本.docx"}}));
  // The first copy holds the name without a number, so the search goes on to 2.
  EXPECT_EQ(panel::save_project_copy(*app_, "报告.docx")["name"], "报告 - 副本 2.docx");
  put("sub/.env", "k=v");
  // The only dot in .env is its first character, which starts no extension, so the mark goes at
  // the end. The path keeps the folder, the name does not.
  EXPECT_EQ(panel::save_project_copy(*app_, "sub/.env"), (Json{{"path", "sub/.env - 副本"}, {"name", ".env - 副本"}}));
  EXPECT_EQ(content_of("报告 - 副本 2.docx"), "内容");
  EXPECT_EQ(fs::last_write_time(workspace_ / u8"报告 - 副本.docx"), old_time);
  EXPECT_EQ(panel::file_versions(*app_, "报告.docx")["items"].size(), 0u);
}

TEST(FilePanelCopyName, TakesTheExtensionFromTheLastDot) {
  struct Case {
    const char* name;
    int index;
    const char* copy;
  };
  // The last dot starts the extension unless it is the first character: ..x splits into a dot and
  // .x, and a. keeps its bare dot at the end. Index 1 adds the mark alone, higher ones add their
  // number.
  const Case cases[] = {
      {"报告.docx", 1, "报告 - 副本.docx"},
      {"报告.docx", 3, "报告 - 副本 3.docx"},
      {"archive.tar.gz", 1, "archive.tar - 副本.gz"},
      {"Makefile", 2, "Makefile - 副本 2"},
      {".gitignore", 1, ".gitignore - 副本"},
      {"..x", 1, ". - 副本.x"},
      {"a.", 1, "a - 副本."},
  };
  for (const Case& c : cases) EXPECT_EQ(panel::copy_name(c.name, c.index), c.copy) << c.name;
}

TEST_F(FilePanelTest, RestoringNeedsConsentAndAddsTheReplacedContentAsAVersion) {
  panel::write_file(*app_, "a.txt", "v1", true);
  // The second write stores v1 as the only version, while the file holds v2.
  panel::write_file(*app_, "a.txt", "v2", true);
  Json items = panel::file_versions(*app_, "a.txt")["items"];
  ASSERT_EQ(items.size(), 1u);
  const std::string first = items[0]["id"];

  EXPECT_EQ(refusal([&] { panel::restore_file_version(*app_, "a.txt", first, false); }), "恢复历史版本前必须确认");
  EXPECT_EQ(content_of("a.txt"), "v2");
  EXPECT_EQ(panel::file_versions(*app_, "a.txt")["items"].size(), 1u);

  // An unknown id, a climbing path and an empty string get the same answer, so an id cannot be
  // used to reach another file.
  for (const std::string& bad : {std::string("20990101T000000000000Z-00000000"), std::string("../x"), std::string("")})
    EXPECT_EQ(refusal([&] { panel::restore_file_version(*app_, "a.txt", bad, true); }), "历史版本不存在") << bad;
  put("b.txt", "b");
  EXPECT_EQ(refusal([&] { panel::restore_file_version(*app_, "b.txt", first, true); }), "历史版本不存在");
  // Another spelling of the path has a history of its own.
  EXPECT_EQ(refusal([&] { panel::restore_file_version(*app_, "./a.txt", first, true); }), "历史版本不存在");

  EXPECT_EQ(panel::restore_file_version(*app_, "a.txt", first, true), (Json{{"ok", true}}));
  EXPECT_EQ(content_of("a.txt"), "v1");
  items = panel::file_versions(*app_, "a.txt")["items"];
  // Restoring first kept v2 as a version, so there are now two. The older one has moved to index
  // 1: the newest comes first.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["id"], first);

  fs::remove(workspace_ / "a.txt");
  // The id is still the one restored above, but a restore needs a current file to replace.
  EXPECT_EQ(refusal([&] { panel::restore_file_version(*app_, "a.txt", first, true); }), "文件不存在");
}

TEST_F(FilePanelTest, AVersionsTextIsGivenForComparingOnlyWhenItIsThisPathsTextVersion) {
  panel::write_file(*app_, "a.txt", "第一版\n", true);
  panel::write_file(*app_, "a.txt", "第二版\n", true);
  const std::string first = panel::file_versions(*app_, "a.txt")["items"][0]["id"];
  // The final newline is kept here, unlike in read_file.
  EXPECT_EQ(panel::file_version_text(*app_, "a.txt", first),
            (Json{{"path", "a.txt"}, {"id", first}, {"content", "第一版\n"}}));
  // A version with CRLF line ends is given as the panel reads the file: with LF.
  put("crlf.txt", "一\r\n二\r\n");
  panel::write_file(*app_, "crlf.txt", "三\n", true);
  const std::string crlf = panel::file_versions(*app_, "crlf.txt")["items"][0]["id"];
  EXPECT_EQ(panel::file_version_text(*app_, "crlf.txt", crlf)["content"], "一\n二\n");

  put("b.txt", "b");
  // The last pair joins a real id with the wrong file: a version belongs to the path it was saved
  // under.
  for (const auto& [path, id] : std::vector<std::pair<std::string, std::string>>{
           {"a.txt", "20990101T000000000000Z-00000000"}, {"a.txt", "../x"}, {"a.txt", ""}, {"b.txt", first}})
    EXPECT_EQ(refusal([&] { panel::file_version_text(*app_, path, id); }), "历史版本不存在") << path << " " << id;

  // The byte ff cannot occur in UTF-8. Overwriting such a file still records a version; only
  // comparing it is refused.
  put("bin.dat", std::string("\xff\xfe\x00", 3));
  panel::write_file(*app_, "bin.dat", "文本", true);
  const std::string binary = panel::file_versions(*app_, "bin.dat")["items"][0]["id"];
  EXPECT_EQ(refusal([&] { panel::file_version_text(*app_, "bin.dat", binary); }), "该历史版本不是文本，无法比较差异");

  // One byte more than 1 MiB, 1048577 in all, is too much for comparing, though the version itself
  // is kept.
  put("big.txt", std::string(1024 * 1024 + 1, 'x'));
  panel::write_file(*app_, "big.txt", "小", true);
  const std::string big = panel::file_versions(*app_, "big.txt")["items"][0]["id"];
  EXPECT_EQ(refusal([&] { panel::file_version_text(*app_, "big.txt", big); }), "历史版本太大，无法比较差异");
}

TEST_F(FilePanelTest, PreviewAnswersThePathAsSentWithThePreview) {
  put("docs/NOTES.TXT", "笔记");
  const Json preview = panel::preview_project_file(*app_, "docs/./NOTES.TXT");
  // The path keeps its ./ as sent, whereas a listing would normalise it. The suffix is lowercased
  // while the name keeps its case, and the size counts bytes: two characters of three bytes each.
  EXPECT_EQ(preview, (Json{{"path", "docs/./NOTES.TXT"},
                           {"name", "NOTES.TXT"},
                           {"suffix", ".txt"},
                           {"size", 6},
                           {"kind", "code"},
                           {"content", "笔记"}}));
  put("broken.xlsx", "not a zip");
  EXPECT_NE(refusal([&] { panel::preview_project_file(*app_, "broken.xlsx"); }), "");
}

TEST_F(FilePanelTest, OpeningWithTheSystemProgramIsRefusedHere) {
  KIVO_SKIP_ON_WINDOWS("the refusal is for systems other than Windows, where the system program opens the file");
  put("a.docx", "x");
  EXPECT_EQ(refusal([&] { panel::open_project_file(*app_, "a.docx"); }), "首个正式版只支持 Windows 系统默认程序");
}

TEST(FilePanelQuery, ReadsTheFirstNonEmptyPathValue) {
  struct Case {
    const char* query;
    const char* path;
  };
  // Keys are decoded as well as values, so pat%68 is read as path. An empty value is passed over
  // in favour of a later one, but of two filled values the first wins.
  const Case cases[] = {
      {"", ""},
      {"path=src%2Fmain.cpp", "src/main.cpp"},
      {"path=%E6%8A%A5%E5%91%8A+1.docx", "报告 1.docx"},
      {"x=1&path=a&path=b", "a"},
      {"path=&path=second", "second"},
      {"path", ""},
      {"pat%68=encoded-name", "encoded-name"},
      {"other=path", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(panel::query_path(c.query), c.path) << c.query;
}

}  // namespace
}  // namespace kivo::app
