// Kinds, common members and the text and web previews.
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "preview/package_builder.hpp"
#include "preview/preview.hpp"

namespace kivo::preview {
namespace {

using core::Json;
using kivo::testing::TempFolder;

// Binary mode keeps Windows from turning \n into \r\n, which would change the sizes the tests
// compare. The stream closes on return, so the bytes are on file before a preview reads them.
void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

TEST(PreviewKind, IsChosenByTheCaseFoldedLastExtension) {
  struct Case {
    const char* name;
    const char* suffix;
    const char* kind;
  };
  // Only the last extension counts, so data.tar.json is ".json". A leading dot starts a name, not
  // an extension, and "trailing." must give an empty suffix although std::filesystem reports "."
  // for it.
  const Case cases[] = {
      {"NOTES.TXT", ".txt", "code"},
      {"main.cpp", ".cpp", "code"},
      {"Build.Swift", ".swift", "code"},
      {"data.tar.json", ".json", "code"},
      {"index.HTML", ".html", "web"},
      {"old.htm", ".htm", "web"},
      {"report.pdf", ".pdf", "unsupported"},
      {"old.doc", ".doc", "unsupported"},
      {"old.xls", ".xls", "unsupported"},
      {"old.ppt", ".ppt", "unsupported"},
      {"photo.png", ".png", "unsupported"},
      {"Makefile", "", "unsupported"},
      {".bashrc", "", "unsupported"},
      {"trailing.", "", "unsupported"},
      {"notes.markdown", ".markdown", "unsupported"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(folder / c.name, "hello");
    const Json preview = preview_file(folder / c.name);
    EXPECT_EQ(preview["name"], c.name);
    EXPECT_EQ(preview["suffix"], c.suffix);
    EXPECT_EQ(preview["size"], 5);
    EXPECT_EQ(preview["kind"], c.kind);
    if (std::string(c.kind) == "unsupported") {
      // An unsupported file still carries name, suffix and size; only the content gives way to a
      // message.
      EXPECT_EQ(preview["message"], "当前文件可用系统默认程序打开，但暂不支持内嵌预览。");
      EXPECT_FALSE(preview.contains("content"));
    } else {
      EXPECT_EQ(preview["content"], "hello");
    }
  }
}

TEST(PreviewKind, MembersComeInTheirOrder) {
  TempFolder folder;
  write_bytes(folder / "a.md", "# 标题");
  const Json preview = preview_file(folder / "a.md");
  std::vector<std::string> keys;
  for (auto it = preview.begin(); it != preview.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "suffix", "size", "kind", "content"}));
  // The size counts bytes, not characters: "# 标题" has 4 characters but 2 + 2*3 = 8 bytes in UTF-8.
  EXPECT_EQ(preview["size"], std::string("# 标题").size());
}

TEST(TextPreview, InvalidBytesBecomeReplacementCharacters) {
  TempFolder folder;
  // \xe9 opens a three-byte sequence that the space breaks off, so it becomes one replacement
  // character and the space survives. \xff and \xfe can never occur in UTF-8 and are replaced one
  // each. The spaces also end the hex escapes, which would otherwise swallow following hex digits.
  write_bytes(folder / "latin1.txt", "caf\xe9 ok \xff\xfe end");
  EXPECT_EQ(preview_file(folder / "latin1.txt")["content"], "caf\xEF\xBF\xBD ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(TextPreview, CodeIsCutAtHalfAMillionCodePoints) {
  TempFolder folder;
  // Three bytes per character: a cut by bytes would keep a third of them.
  std::string text;
  // 500010 characters make 1500030 bytes. The content is cut to 500000 characters, while the size
  // must still report the whole file.
  for (int i = 0; i < 500010; ++i) text += "中";
  write_bytes(folder / "big.txt", text);
  const Json preview = preview_file(folder / "big.txt");
  const std::string content = preview["content"];
  EXPECT_EQ(core::text::length(content), 500000u);
  EXPECT_EQ(preview["size"], text.size());
}

TEST(TextPreview, WebSourceIsKeptUnescapedUpToAMillionCharacters) {
  TempFolder folder;
  const std::string head = "<html><body><script>alert('x')</script>&amp;";
  // The filler alone exceeds the million, so the cut falls within it and the head must come
  // through whole, with its script tags and &amp; neither escaped nor decoded.
  write_bytes(folder / "page.html", head + std::string(1000100, 'a'));
  const std::string content = preview_file(folder / "page.html")["content"];
  EXPECT_EQ(core::text::length(content), 1000000u);
  EXPECT_EQ(content.substr(0, head.size()), head);

  write_bytes(folder / "small.htm", head);
  EXPECT_EQ(preview_file(folder / "small.htm")["content"], head);
}

TEST(TextPreview, AnUnreadableFileIsAnOperatingSystemFailure) {
  TempFolder folder;
  // A missing file must raise IoError, not the InvalidInput used for damaged Office files.
  EXPECT_THROW(preview_file(folder / "missing.txt"), core::IoError);
}

}  // namespace
}  // namespace kivo::preview
