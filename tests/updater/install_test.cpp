/*
 * Runs the whole update path, from a signed release in a local account service to a downloaded
 * installer file, and checks what is left on disk at each outcome. A test publishes a record
 * through the inherited fixture, queues the bytes that a fake HTTPS server will answer with, then
 * calls download_and_launch on a fresh client. The fixture's client has its hand-off switched off,
 * so a run that passes the download checks still ends in an error unless the test installs its own
 * hand-off. Publishing and queuing must both come before the call.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "updater/hand_off.hpp"
#include "updater/installer_download.hpp"
#include "updater/update_fixture.hpp"

namespace kivo::updater {
namespace {

namespace fs = std::filesystem;

// Adds an HTTPS download server to the account service, signer and temporary folder of the base
// fixture. The test CA is set up in SetUp before the server is made.
class InstallTest : public testing::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    test::trust_test_ca();
    downloads_ = std::make_unique<test::FakeProvider>(test::FakeProvider::Transport::Https);
  }
  void TearDown() override {
    // The download server goes before the base fixture removes its folder. A test may already have
    // reset it, and resetting an empty unique_ptr does nothing.
    downloads_.reset();
    UpdateFixture::TearDown();
  }

  // Publishes 5.0.3 whose installer is `bytes`, served at the HTTPS fake.
  core::Json publish_installer(const std::string& bytes, const std::string& sha256 = "") {
    // The record is signed over the digest of `bytes`, so any later change to a signed member
    // needs a new signature.
    core::Json record = signed_release("5.0.3", bytes, downloads_->url("/files/Kivo-Setup-5.0.3.exe"));
    if (!sha256.empty()) {
      record["sha256"] = sha256;
      // sha256 is part of the signed payload, so replacing it breaks the first signature. The old
      // signature still in the record does no harm here, because canonical_payload leaves that
      // member out.
      record["signature"] = signer_->sign(canonical_payload(record));
    }
    publish(record);
    return record;
  }
  // Queues one scripted answer, so a test calls it once for each download it expects.
  void serve(const std::string& bytes, int status = 200) {
    downloads_->enqueue({status, bytes, {{"Content-Type", "application/octet-stream"}}});
  }
  fs::path updates() const { return dir_ / "root" / "updates"; }
  // An empty result means either an empty folder or no folder at all: with the error_code overload
  // a missing directory yields an iterator already at its end. Tests that need the folder to be
  // absent check fs::exists instead. Names are sorted because directory order is unspecified.
  std::vector<std::string> update_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(updates(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Turns the outcome into text that a test can compare. Only UpdateError is caught; another
  // exception type escapes and fails the test.
  static std::string failure(UpdateClient& update) {
    try {
      update.download_and_launch();
    } catch (const UpdateError& error) {
      return error.what();
    }
    return "(no error)";
  }

  std::unique_ptr<test::FakeProvider> downloads_;
};

// The refusal comes after the download and the digest check, which is why the installer is
// expected under its final name. The fixture's disabled hand-off gives the same result on Windows.
TEST_F(InstallTest, VerifiedInstallerStaysButLinuxRefusesTheHandOff) {
  const std::string installer = "MZ fake installer \x01\x02";
  publish_installer(installer);
  serve(installer);
  UpdateClient update = client();
  EXPECT_EQ(failure(update), "首个正式版只支持在 Windows 上安装更新");
  EXPECT_EQ(update_files(), std::vector<std::string>{"Kivo-Setup-5.0.3.exe"});
  EXPECT_EQ(platform::files::read_all(updates() / "Kivo-Setup-5.0.3.exe"), installer);
  test::RecordedRequest request = downloads_->last_request();
  EXPECT_EQ(request.path, "/files/Kivo-Setup-5.0.3.exe");
  EXPECT_EQ(request.header("User-Agent"), "Kivo/5.0.2");
}

TEST_F(InstallTest, HandOffGetsTheInstallerAndTheResultAsksToExit) {
  // 3145745 bytes: three full units of 1048576 and a last one of 17.
  const std::string installer(3 * 1048576 + 17, 'k');  // several read units and a partial one
  std::string upper = core::sha256_hex(installer);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish_installer(installer, upper);  // the signed digest in upper case still matches
  serve(installer);
  fs::create_directories(updates());
  // A file already under the final name must be overwritten and not taken for the finished
  // download.
  platform::files::atomic_write(updates() / "Kivo-Setup-5.0.3.exe", "an older download of the same version");

  UpdateClient update = client();
  fs::path program;
  std::vector<std::string> arguments;
  // Stands in for starting the program and only records what it was given. It captures by
  // reference, so `program` and `arguments` must live until download_and_launch returns.
  update.set_hand_off_for_test(true, [&](const fs::path& p, const std::vector<std::string>& a) {
    program = p;
    arguments = a;
  });
  core::Json result = update.download_and_launch();

  const std::string installer_path = (updates() / "Kivo-Setup-5.0.3.exe").string();
  const std::string log_path = (updates() / "Kivo-Update-5.0.3.log").string();
  EXPECT_EQ(result["available"], true);
  EXPECT_EQ(result["current_version"], "5.0.2");
  EXPECT_EQ(result["release"]["version"], "5.0.3");
  EXPECT_EQ(result["launched"], true);
  EXPECT_EQ(result["installer"], installer_path);
  EXPECT_EQ(result["log"], log_path);
  EXPECT_EQ(result["bytes"], installer.size());
  EXPECT_EQ(result["requires_exit"], true);
  EXPECT_EQ(result["message"], "更新包已准备完成，Kivo 将自动关闭、安装更新并重新打开");
  EXPECT_EQ(platform::files::read_all(installer_path), installer);  // the older file was replaced
  // The log path in the result names a file that does not exist yet; the installer is alone in the
  // folder.
  EXPECT_EQ(update_files(), std::vector<std::string>{"Kivo-Setup-5.0.3.exe"});

  EXPECT_EQ(program, powershell_program());
  // Eight fixed switches and the encoded script. This is an ASSERT because the lines below use
  // end() - 1 and back(), which are undefined on an empty vector.
  ASSERT_EQ(arguments.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.end() - 1),
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-WindowStyle", "Hidden", "-EncodedCommand"}));
  // PowerShell's -EncodedCommand takes base64 over UTF-16LE text, so the decoded bytes come in
  // pairs, low byte first.
  std::string utf16 = core::base64::decode_strict(arguments.back()).value();
  std::string script;
  // Keeps the low byte of each pair: 4B 00 becomes 'K'. A non-zero high byte would mean a
  // character this shortcut can't represent.
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    ASSERT_EQ(utf16[i + 1], 0) << "only ASCII paths in this test";
    script.push_back(utf16[i]);
  }
  // The closing line break pins the whole number; without it, process 123 would also match 1234.
  EXPECT_NE(script.find("$kivoProcessId = " + std::to_string(::getpid()) + "\n"), std::string::npos);
  EXPECT_NE(script.find("$installerPath = '" + installer_path + "'"), std::string::npos);
  EXPECT_NE(script.find("$kivoExecutable = '" + executable().string() + "'"), std::string::npos);
  EXPECT_NE(script.find("$updateLog = '" + log_path + "'"), std::string::npos);
  EXPECT_NE(script.find("$installerLog = '" + (updates() / "Kivo-Installer-5.0.3.log").string() + "'"),
            std::string::npos);
}

// The published version equals the running one, 5.0.2, and equal is not newer. The call then
// returns normally, without a "launched" member.
TEST_F(InstallTest, NothingNewerTouchesNoFiles) {
  publish(signed_release("5.0.2"));
  core::Json result = client().download_and_launch();
  EXPECT_EQ(result["available"], false);
  EXPECT_EQ(result["message"], "当前已是最新版本");
  EXPECT_FALSE(result.contains("launched"));
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_EQ(downloads_->request_count(), 0u);
}

TEST_F(InstallTest, PlainHttpAddressIsRefusedBeforeAnyConnection) {
  // The record is properly signed, so the refusal can only come from the address and not from the
  // signature check.
  publish(signed_release("5.0.3", "x", "http://127.0.0.2:" + std::to_string(downloads_->port()) + "/Kivo.exe"));
  UpdateClient update = client();
  EXPECT_EQ(failure(update), "更新包下载地址不是 HTTPS，已停止更新");
  EXPECT_EQ(downloads_->request_count(), 0u);
  EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(InstallTest, SizeLimitIsInclusive) {
  // 838860800 is 800 × 1048576. The rest of the test lowers the limit to 4096 so that it needs no
  // huge body.
  EXPECT_EQ(MAX_INSTALLER_BYTES, 838860800u);
  EXPECT_EQ(DOWNLOAD_UNIT_BYTES, 1048576u);
  const std::string exact(4096, 'e');
  publish_installer(exact);
  serve(exact);
  UpdateClient accepted = client();
  accepted.set_max_installer_bytes_for_test(exact.size());
  EXPECT_EQ(failure(accepted), "首个正式版只支持在 Windows 上安装更新");  // downloaded and verified
  EXPECT_EQ(update_files(), std::vector<std::string>{"Kivo-Setup-5.0.3.exe"});

  // Clears the accepted installer, so the last check sees only what the refused download leaves
  // behind.
  fs::remove_all(updates());
  // 4097 bytes, one over the limit. The digest would not match either, so the expected message
  // also shows that size is judged first.
  serve(exact + "!");
  UpdateClient refused = client();
  refused.set_max_installer_bytes_for_test(exact.size());
  EXPECT_EQ(failure(refused), "更新包超过 800 MB，已停止下载");
  EXPECT_EQ(update_files(), std::vector<std::string>{});
}

TEST_F(InstallTest, DownloadFailuresLeaveNoTemporaryFile) {
  const std::string installer = "the real installer";
  publish_installer(installer);
  struct Case {
    test::ScriptedResponse response;
    const char* message;
  };
  test::ScriptedResponse dropped;
  dropped.drop = true;
  // The 500 answer carries the right installer bytes, so the status alone must refuse it. Only the
  // last case has a good status and gets as far as the digest check.
  const Case cases[] = {
      {{404, "not here", {}}, "更新包下载失败，请稍后重试"},
      {{500, installer, {}}, "更新包下载失败，请稍后重试"},
      {dropped, "更新包下载失败，请稍后重试"},
      {{200, "a different installer", {}}, "更新包 SHA-256 校验失败，文件已删除"},
  };
  for (const auto& c : cases) {
    downloads_->enqueue(c.response);
    UpdateClient update = client();
    EXPECT_EQ(failure(update), c.message) << c.response.body;
    EXPECT_EQ(update_files(), std::vector<std::string>{}) << c.response.body;
  }
  // Covers a connection that cannot be made at all, as opposed to one dropped after it was
  // accepted.
  downloads_.reset();  // nothing listens there any more
  UpdateClient update = client();
  EXPECT_EQ(failure(update), "更新包下载失败，请稍后重试");
  EXPECT_EQ(update_files(), std::vector<std::string>{});
}

TEST_F(InstallTest, VersionSuffixCannotLeaveTheUpdatesFolder) {
  // The version becomes part of the file names in the updates folder, and here it reads
  // 5.0.3-..\..\evil. Its signature is valid, so the version text itself must cause the refusal,
  // before the folder is created.
  publish(signed_release("5.0.3-..\\..\\evil", "x", "https://127.0.0.2:9/x.exe"));
  UpdateClient update = client();
  EXPECT_EQ(failure(update), "服务器返回了无效版本号");
  EXPECT_FALSE(fs::exists(updates()));
}

}  // namespace
}  // namespace kivo::updater
