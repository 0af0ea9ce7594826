/*
 * Checks how a ToolRuntime turns path strings into full paths, shows them to the user, reports
 * existing files before a write and cuts long output. The path tests share a fixture that builds a
 * scratch workspace on disk and compares results with paths made from the same root. The trim and
 * NUL-byte tests build their own runtime instead. The last one also goes through execute, where a
 * refused path comes back as an error result rather than an exception.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>
#include "core/errors.hpp"
#include "platform/files.hpp"
#include "support/symlinks.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

namespace fs = std::filesystem;

class RuntimePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is resolved up front because runtime_.resolve follows links: with a temp folder
    // that is itself reached through a link, an unresolved root would not equal the results. The
    // process id and test name keep parallel runs apart.
    root_ = platform::files::resolve(fs::temp_directory_path() /
                                     ("kivo-tools-" + std::to_string(::getpid()) + "-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that died before TearDown may have left a folder of the same name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "workspace" / "real");
    runtime_.workspace = root_ / "workspace";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The parent of the workspace, so that outside paths such as ../x still lie in a folder TearDown
  // removes.
  fs::path root_;
  ToolRuntime runtime_{
      .workspace = {}, .write_policy = Policy::Ask, .shell_policy = Policy::Ask, .approval_callback = nullptr};
};

TEST_F(RuntimePathsTest, ResolvesAgainstTheWorkspace) {
  const fs::path& workspace = runtime_.workspace;
  EXPECT_EQ(runtime_.resolve(), workspace);
  EXPECT_EQ(runtime_.resolve("."), workspace);
  // Neither a nor a/b exists on disk, so resolving must cope with missing folders while it folds
  // the "..".
  EXPECT_EQ(runtime_.resolve("a/b/../c.txt"), workspace / "a" / "c.txt");
  EXPECT_EQ(runtime_.resolve("./说明.txt"), workspace / u8"说明.txt");
  // Leaving the workspace is no error here; is_inside_workspace answers that question separately.
  EXPECT_EQ(runtime_.resolve("../x"), root_ / "x");
  EXPECT_EQ(runtime_.resolve((root_ / "other").string()), root_ / "other");
  EXPECT_EQ(runtime_.resolve("~"), platform::files::resolve(platform::files::home_folder()));
  EXPECT_EQ(runtime_.resolve("~/notes.md"), platform::files::resolve(platform::files::home_folder() / "notes.md"));
  // The tilde stands for the home folder alone or before a slash; "~name" is an ordinary file
  // name.
  EXPECT_EQ(runtime_.resolve("~name"), workspace / "~name");
}

TEST_F(RuntimePathsTest, ResolvesLinks) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_directory_symlink(runtime_.workspace / "real", runtime_.workspace / "link");
  // f.txt does not exist: the link in the existing part is followed and the missing rest is kept.
  EXPECT_EQ(runtime_.resolve("link/f.txt"), runtime_.workspace / "real" / "f.txt");
}

TEST_F(RuntimePathsTest, DisplaysPathsRelativeInsideAndFullOutside) {
  EXPECT_EQ(runtime_.display_path(runtime_.workspace), ".");
  EXPECT_EQ(runtime_.display_path(runtime_.resolve("src/app.js")), "src/app.js");
  EXPECT_TRUE(runtime_.is_inside_workspace(runtime_.resolve("src")));
  const fs::path outside = runtime_.resolve("../x");
  EXPECT_FALSE(runtime_.is_inside_workspace(outside));
  EXPECT_EQ(runtime_.display_path(outside), (root_ / "x").string());
  // A sibling whose name starts like the workspace is still outside.
  const fs::path sibling = runtime_.resolve("../workspace2/a");
  EXPECT_FALSE(runtime_.is_inside_workspace(sibling));
  EXPECT_EQ(runtime_.display_path(sibling), (root_ / "workspace2" / "a").string());
}

TEST_F(RuntimePathsTest, SnapshotOnlyForExistingFiles) {
  std::vector<std::pair<fs::path, std::string>> calls;
  runtime_.snapshot_before_write(runtime_.workspace / "missing.txt");  // no callback: nothing happens
  runtime_.before_write_callback = [&](const fs::path& target, const std::string& display) {
    calls.emplace_back(target, display);
  };
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // snapshot below.
  std::ofstream(runtime_.workspace / "real" / "old.txt", std::ios::binary) << "old";
  runtime_.snapshot_before_write(runtime_.workspace / "missing.txt");
  runtime_.snapshot_before_write(runtime_.workspace / "real" / "old.txt");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, runtime_.workspace / "real" / "old.txt");
  EXPECT_EQ(calls[0].second, "real/old.txt");
}

TEST(Trim, CutsAtTheLimitInCodePoints) {
  ToolRuntime runtime{.workspace = "/",
                      .write_policy = Policy::Ask,
                      .shell_policy = Policy::Ask,
                      .approval_callback = nullptr,
                      .max_output_chars = 5};
  // Five characters of three bytes each: a limit counted in bytes would cut these 15 bytes.
  Trimmed whole = runtime.trim("你好世界！");
  EXPECT_EQ(whole.text, "你好世界！");
  EXPECT_FALSE(whole.cut);
  // The sixth character goes, and the notice is added on top of the five allowed.
  Trimmed cut = runtime.trim("你好世界！!");
  EXPECT_EQ(cut.text, "你好世界！\n... [输出内容已截断]");
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(runtime.trim("").text, "");
  runtime.max_output_chars = 30000;
  EXPECT_FALSE(runtime.trim(std::string(30000, 'a')).cut);
  Trimmed long_text = runtime.trim(std::string(30001, 'a'));
  EXPECT_TRUE(long_text.cut);
  std::string expected(30000, 'a');
  expected.append("\n... [输出内容已截断]");
  EXPECT_EQ(long_text.text, expected);
}

}  // namespace
}  // namespace kivo::tools

namespace kivo::tools {
namespace {

TEST(RuntimeNulPaths, APathWithANulByteIsRefusedBeforeAnythingIsAsked) {
  fs::path root = platform::files::resolve(fs::temp_directory_path() / ("kivo-nul-" + std::to_string(::getpid())));
  fs::create_directories(root);
  bool asked = false;
  ToolRuntime runtime{.workspace = root,
                      .write_policy = Policy::Always,
                      .shell_policy = Policy::Ask,
                      .approval_callback = [&](const std::string&, const std::string&, HighRisk) {
                        asked = true;
                        return true;
                      }};
  // The explicit length of 10 keeps the NUL and what follows; built from the pointer alone, the
  // string would end at "a.txt".
  EXPECT_THROW(runtime.resolve(std::string("a.txt\0.png", 10)), core::ToolError);
  core::Json result = runtime.execute("write_file", {{"path", std::string("a.txt\0.png", 10)}, {"content", "x"}});
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["error"], "路径中不能包含空字符");
  EXPECT_FALSE(asked);
  // The name a C-style file call would have used, since it stops reading at the NUL.
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace kivo::tools
