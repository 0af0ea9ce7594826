// Signed releases: the anonymous latest-release endpoint and the admin commands that make the signing
// key and add, list and withdraw releases. Signatures are checked with the openssl command line.
#include "account_service/admin_run.hpp"
#include "account_service/release_signing.hpp"
#include "account_service/service_fixture.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "support/file_modes.hpp"
#include "updater/manifest.hpp"
#include "updater/openssl_signer.hpp"

namespace kivo::account_service::testing {
namespace {

namespace fs = std::filesystem;

class ReleaseTest : public ServiceTest {
 protected:
  AdminRun admin(std::vector<std::string> args) {
    args.insert(args.begin(), {"--db", database().location()});
    return run_admin_captured(args);
  }
  std::string key_file() const { return (dir_ / "release.pem").string(); }
  std::vector<std::string> release_args(const std::string& version) const {
    return {"add-release",
            "--key-file",
            key_file(),
            "--version",
            version,
            "--download-url",
            "https://dl.example/Kivo-Setup-" + version + ".exe",
            "--sha256",
            std::string(64, 'A')};
  }
  Answer latest(const std::string& query = "?channel=stable&platform=windows-x64") {
    return call("GET", "/api/releases/latest" + query);
  }
};

TEST_F(ReleaseTest, GeneratedKeySignsReleasesThatOpensslVerifies) {
  AdminRun generated = admin({"release-key-generate", "--key-file", key_file()});
  ASSERT_EQ(generated.code, 0) << generated.err;
  ASSERT_TRUE(std::filesystem::is_regular_file(key_file()));
  // On Windows an owner-only ACL protects it instead (Wine does not enforce ACLs).
  if (kivo::testing::HAS_PERMISSION_BITS) {
    EXPECT_EQ(kivo::testing::mode_of(key_file()) & 0777, 0600u);
  }
  AdminRun shown = admin({"release-key-show", "--key-file", key_file()});
  ASSERT_EQ(shown.code, 0);
  std::string public_key = core::text::trim(shown.out);
  EXPECT_EQ(public_key.size(), 44u);
  EXPECT_NE(generated.out.find(public_key), std::string::npos);
  // A second generation never overwrites the key.
  std::string pem = platform::files::read_all(key_file());
  EXPECT_NE(admin({"release-key-generate", "--key-file", key_file()}).code, 0);
  EXPECT_EQ(platform::files::read_all(key_file()), pem);

  std::vector<std::string> args = release_args("5.0.3");
  args.insert(args.end(),
              {"--notes", "修复了\n\"同步\"问题", "--mandatory", "--published-at", "2026-09-01T00:00:00+00:00"});
  AdminRun added = admin(args);
  ASSERT_EQ(added.code, 0) << added.err;

  Answer answer = latest();
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body["available"], true);
  const core::Json& release = answer.body["release"];
  EXPECT_EQ(release, core::parse_json(added.out));
  EXPECT_EQ(release["channel"], "stable");
  EXPECT_EQ(release["platform"], "windows-x64");
  EXPECT_EQ(release["sha256"], std::string(64, 'a'));
  EXPECT_EQ(release["mandatory"], true);
  EXPECT_EQ(release["notes"], "修复了\n\"同步\"问题");
  EXPECT_TRUE(kivo::testing::OpensslSigner::verify(dir_, public_key, updater::canonical_payload(release),
                                                   release["signature"].get<std::string>()));
  core::Json changed = release;
  changed["download_url"] = "https://evil.example/x.exe";
  EXPECT_FALSE(kivo::testing::OpensslSigner::verify(dir_, public_key, updater::canonical_payload(changed),
                                                    release["signature"].get<std::string>()));
}

TEST_F(ReleaseTest, LatestIsTheGreatestVersionOfItsChannelAndPlatform) {
  ASSERT_EQ(admin({"release-key-generate", "--key-file", key_file()}).code, 0);
  for (const char* version : {"5.0.9", "5.0.10", "5.0.10-rc1", "5.0.2"})
    ASSERT_EQ(admin(release_args(version)).code, 0);
  std::vector<std::string> beta = release_args("7.0.0");
  beta.insert(beta.end(), {"--channel", "beta"});
  ASSERT_EQ(admin(beta).code, 0);

  EXPECT_EQ(latest().body["release"]["version"], "5.0.10-rc1");
  EXPECT_EQ(latest("?channel=beta&platform=windows-x64").body["release"]["version"], "7.0.0");
  EXPECT_EQ(latest("?channel=stable&platform=linux-x64").body, core::Json({{"available", false}}));

  ASSERT_EQ(
      admin({"withdraw-release", "--channel", "stable", "--platform", "windows-x64", "--version", "5.0.10-rc1"}).code,
      0);
  EXPECT_EQ(latest().body["release"]["version"], "5.0.10");
  AdminRun listed = admin({"list-releases", "--channel", "stable"});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 4);
  EXPECT_NE(listed.out.find("\"withdrawn\": true"), std::string::npos);
  EXPECT_NE(admin({"withdraw-release", "--channel", "stable", "--platform", "windows-x64", "--version", "1.0.0"}).code,
            0);
}

TEST_F(ReleaseTest, EndpointNeedsChannelAndPlatformButNoToken) {
  Answer missing = latest("?channel=stable");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body["detail"][0]["loc"], core::Json({"query", "platform"}));
  EXPECT_EQ(missing.body["detail"][0]["msg"], "Field required");
  EXPECT_EQ(latest("").body["detail"].size(), 2u);
  EXPECT_EQ(latest("?channel=&platform=windows-x64").status, 422);
  EXPECT_EQ(latest().status, 200);
  EXPECT_EQ(call("POST", "/api/releases/latest", core::Json::object()).status, 405);
}

TEST_F(ReleaseTest, AddReleaseRefusesWhatTheUpdateCheckWouldRefuse) {
  ASSERT_EQ(admin({"release-key-generate", "--key-file", key_file()}).code, 0);
  ASSERT_EQ(admin(release_args("5.0.3")).code, 0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  auto with = [&](const std::string& option, const std::string& value) {
    std::vector<std::string> args = release_args("5.0.4");
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == option) args[i + 1] = value;
    return args;
  };
  const Case cases[] = {
      {release_args("5.0.3"), "该渠道和平台已有版本 5.0.3"},
      {release_args("5.1"), "版本号应为"},
      {with("--download-url", "http://dl.example/x.exe"), "https://"},
      {with("--sha256", "abc"), "SHA-256"},
      {with("--key-file", (dir_ / "missing.pem").string()), "无法读取发布签名密钥文件"},
  };
  for (const auto& c : cases) {
    AdminRun run = admin(c.args);
    EXPECT_EQ(run.code == 0, false) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  platform::files::atomic_write(dir_ / "not-a-key.pem",
                                "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_NE(admin(with("--key-file", (dir_ / "not-a-key.pem").string())).err.find("发布签名密钥文件无效"),
            std::string::npos);
  EXPECT_EQ(store().releases.list().size(), 1u);
}

}  // namespace
}  // namespace kivo::account_service::testing
