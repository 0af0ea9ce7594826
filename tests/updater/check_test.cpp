/*
 * Checks how the update client asks for the latest release, verifies the signed manifest and
 * compares its version with the installed 5.0.2. Some tests publish releases through the fixture,
 * while others give the client the origin of a fake provider to control the exact response.
 * Failures are compared by their message, which update_error takes from the exception.
 */
#include <gtest/gtest.h>

#include "model/fake_provider.hpp"
#include "support/closed_port.hpp"
#include "updater/update_fixture.hpp"

namespace kivo::updater {
namespace {

using testing::UpdateFixture;

// Turns the expected exception into its text. Another exception type passes through and fails the
// test, and a body that does not throw gives a marker that matches no expected message.
std::string update_error(const std::function<void()>& body) {
  try {
    body();
  } catch (const UpdateError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST_F(UpdateFixture, NoReleaseMeansUpToDateWithoutRelease) {
  core::Json result = client().check();
  EXPECT_EQ(result, core::Json({{"available", false}, {"current_version", "5.0.2"}, {"message", "当前已是最新版本"}}));
}

// Versions are compared by number: 5.0.10 wins over 5.0.9, although it sorts lower as text and was
// not published last. The higher 9.0.0 stays hidden until the product file names the beta channel.
TEST_F(UpdateFixture, NewestSignedReleaseOfTheChannelIsOffered) {
  publish(signed_release("5.0.3"));
  publish(signed_release("5.0.10"));
  publish(signed_release("5.0.9"));
  core::Json beta = signed_release("9.0.0");
  beta["channel"] = "beta";
  // Changing the channel invalidates the earlier signature, so the payload is signed again.
  beta["signature"] = signer_->sign(canonical_payload(beta));
  publish(beta);

  core::Json result = client().check();
  EXPECT_EQ(result["available"], true);
  EXPECT_EQ(result["current_version"], "5.0.2");
  EXPECT_EQ(result["message"], "发现新版本");
  EXPECT_EQ(result["release"]["version"], "5.0.10");
  EXPECT_TRUE(result["release"].contains("signature"));
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "current_version", "release", "message"}));

  testing::write_product(product_path(), {{"update_public_key", signer_->public_key()}, {"release_channel", "beta"}});
  EXPECT_EQ(client().check()["release"]["version"], "9.0.0");
}

// A suffix makes a version newer than the same numbers without one, so 5.0.2-hotfix is offered to
// 5.0.2.
TEST_F(UpdateFixture, VersionComparisonAfterVerification) {
  struct Case {
    const char* version;
    bool available;
  };
  for (const Case& c : {Case{"5.0.2", false}, Case{"5.0.2-hotfix", true}, Case{"5.0.1", false}, Case{"6.0.0", true}}) {
    test::FakeProvider fake;
    fake.enqueue_json({{"available", true}, {"release", signed_release(c.version)}});
    core::Json result = client(fake.origin()).check();
    EXPECT_EQ(result["available"], c.available) << c.version;
    EXPECT_EQ(result["message"], c.available ? "发现新版本" : "当前已是最新版本") << c.version;
    EXPECT_EQ(result["release"]["version"], c.version);  // the release is returned even when not newer
  }
}

// A bad version, a bad signature and an unusable response each have their own message. The
// manifests are altered after signing, so their signatures no longer match, while 5.1 is properly
// signed and fails on its format alone.
TEST_F(UpdateFixture, ManifestFailures) {
  test::FakeProvider fake;
  core::Json bad_version = signed_release("5.1");
  core::Json tampered = signed_release("5.0.3");
  tampered["download_url"] = "https://evil.example/Kivo.exe";
  core::Json old_tampered = signed_release("5.0.1");  // not newer, still verified first
  old_tampered["notes"] = "changed";
  struct Case {
    test::ScriptedResponse response;
    const char* message;
  };
  // A missing release counts as a bad signature. An error status wins over a readable body, and
  // JSON that is not an object is treated like no connection.
  const Case cases[] = {
      {test::ScriptedResponse::json({{"available", true}, {"release", bad_version}}), "服务器返回了无效版本号"},
      {test::ScriptedResponse::json({{"available", true}, {"release", tampered}}), "更新清单数字签名无效，已停止更新"},
      {test::ScriptedResponse::json({{"available", true}, {"release", old_tampered}}),
       "更新清单数字签名无效，已停止更新"},
      {test::ScriptedResponse::json({{"available", true}}), "更新清单数字签名无效，已停止更新"},
      {test::ScriptedResponse::json({{"detail", "boom"}}, 503), "无法连接更新服务器，请稍后重试"},
      {test::ScriptedResponse::json({{"available", true}}, 404), "无法连接更新服务器，请稍后重试"},
      {{200, "<html>proxy</html>", {{"Content-Type", "text/html"}}}, "无法连接更新服务器，请稍后重试"},
      {{200, "[true]", {}}, "无法连接更新服务器，请稍后重试"},
  };
  for (const auto& c : cases) {
    fake.enqueue(c.response);
    EXPECT_EQ(update_error([&] { client(fake.origin()).check(); }), c.message) << c.response.body;
  }
  // available false: nothing is verified, even a release without a signature.
  fake.enqueue_json({{"available", false}, {"release", {{"version", "9.9.9"}}}});
  EXPECT_EQ(client(fake.origin()).check().dump(),
            core::Json({{"available", false}, {"current_version", "5.0.2"}, {"message", "当前已是最新版本"}}).dump());
}

// The base address keeps its path and loses its trailing slash. In the channel, a space becomes
// %20 rather than a plus, and the ampersand %26, so it stays one parameter.
TEST_F(UpdateFixture, RequestIsAnonymousWithChannelAndPlatform) {
  testing::write_product(product_path(),
                         {{"update_public_key", signer_->public_key()}, {"release_channel", "beta & co"}});
  test::FakeProvider fake;
  fake.enqueue_json({{"available", false}});
  client(fake.origin() + "/kivo/").check();
  test::RecordedRequest request = fake.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/kivo/api/releases/latest?channel=beta%20%26%20co&platform=windows-x64");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_FALSE(request.has_header("Authorization"));
}

TEST_F(UpdateFixture, UnreachableService) {
  const kivo::testing::ClosedPort closed("127.0.0.2");
  const uint16_t port = closed.port();
  EXPECT_EQ(update_error([&] { client("http://127.0.0.2:" + std::to_string(port)).check(); }),
            "无法连接更新服务器，请稍后重试");
}

}  // namespace
}  // namespace kivo::updater
