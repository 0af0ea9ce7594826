// The file panel's routes through the real local API.
#include <gtest/gtest.h>

#include <fstream>

#include "app/served_app_fixture.hpp"
#include "platform/files.hpp"
#include "support/raw_http.hpp"
#include "support/skip.hpp"

using kivo::core::Json;

namespace {

// Drives the file panel over HTTP in one scenario that lists, reads, previews, overwrites, copies
// and restores a single file, checking status codes and JSON fields on the way. The steps share
// the workspace on disk, so their order matters: the save produces the version whose id the
// restore needs. Going through call() also covers what direct calls leave out, namely query
// decoding, loosely typed approval flags and refusals answered as 400.
class FilePanelRoutesTest : public kivo::testing::ServedAppFixture {};

}  // namespace

TEST_F(FilePanelRoutesTest, BrowseReadSaveCopyAndRestore) {
  std::filesystem::create_directories(workspace_ / "src");
  std::ofstream(workspace_ / u8"报告 1.txt", std::ios::binary) << "第一行\n";

  const auto listing = call("GET", "/api/files");
  ASSERT_EQ(listing.status, 200) << listing.body;
  EXPECT_EQ(json(listing)["path"], "");
  EXPECT_EQ(json(listing)["entries"][0]["name"], "src");

  // The plus sign here and the %20 in the preview request both have to decode to the space in the
  // file name.
  const auto read = call("GET", "/api/file?path=%E6%8A%A5%E5%91%8A+1.txt");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(json(read),
            (Json{{"path", "报告 1.txt"}, {"content", "第一行"}, {"total_lines", 1}, {"truncated", false}}));

  const auto preview = call("GET", "/api/preview?path=%E6%8A%A5%E5%91%8A%201.txt");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(json(preview)["kind"], "code");
  EXPECT_EQ(json(preview)["path"], "报告 1.txt");

  // An empty string counts as no consent, while the number 1 in the next save and true in the
  // restore count as consent, so the flag need not be a JSON boolean.
  const auto unconfirmed = call("POST", "/api/file", {{"path", "报告 1.txt"}, {"content", "改"}, {"approved", ""}});
  EXPECT_EQ(unconfirmed.status, 400);
  EXPECT_EQ(json(unconfirmed)["error"], "尚未确认保存操作");

  const auto saved = call("POST", "/api/file", {{"path", "报告 1.txt"}, {"content", "第二行\n"}, {"approved", 1}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json(saved)["action"], "覆盖");

  const auto versions = call("GET", "/api/file/versions?path=%E6%8A%A5%E5%91%8A+1.txt");
  ASSERT_EQ(versions.status, 200);
  ASSERT_EQ(json(versions)["items"].size(), 1u);
  // This version holds what the save replaced, so the restore has to bring back the first text
  // with its newline.
  const std::string version_id = json(versions)["items"][0]["id"];

  const auto copied = call("POST", "/api/file/copy", {{"path", "报告 1.txt"}});
  EXPECT_EQ(copied.status, 201);
  EXPECT_EQ(json(copied)["name"], "报告 1 - 副本.txt");

  const auto refused = call("POST", "/api/file/restore", {{"path", "报告 1.txt"}, {"version_id", version_id}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json(refused)["error"], "恢复历史版本前必须确认");
  const auto restored =
      call("POST", "/api/file/restore", {{"path", "报告 1.txt"}, {"version_id", version_id}, {"approved", true}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(kivo::platform::files::read_all(workspace_ / u8"报告 1.txt"), "第一行\n");

  // Elsewhere than on Windows opening is refused; on Windows it would start the file's program.
  if (!kivo::testing::ON_WINDOWS) {
    const auto opened = call("POST", "/api/file/open", {{"path", "报告 1.txt"}});
    EXPECT_EQ(opened.status, 400);
    EXPECT_EQ(json(opened)["error"], "首个正式版只支持 Windows 系统默认程序");
  }

  const auto outside = call("GET", "/api/files?path=..");
  EXPECT_EQ(outside.status, 400);
  EXPECT_EQ(json(outside)["error"], "路径超出了项目文件夹");
}
