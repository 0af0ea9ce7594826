// The application's update operations over a real account service, and the two local routes as the
// route table wires them, served through the real frame.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/account_client.hpp"
#include "app/app_fixture.hpp"
#include "app/local_server.hpp"
#include "app/update_ops.hpp"
#include "core/hash.hpp"
#include "model/fake_provider.hpp"
#include "support/environment.hpp"
#include "support/raw_http.hpp"
#include "updater/openssl_signer.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

// Gives the application a product.json whose key belongs to a signer the test controls, so
// releases published here pass the signature check.
class UpdateOpsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The signer comes first because product.json needs its public key.
    signer_ = std::make_unique<OpensslSigner>(root_ / "signer");
    write_product(root_ / "product.json", {{"update_public_key", signer_->public_key()}});
    kivo::testing::set_env("KIVO_PRODUCT_JSON", root_ / "product.json");
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a value left set would reach later tests.
    kivo::testing::unset_env("KIVO_PRODUCT_JSON");
    AppFixture::TearDown();
  }
  void publish(const std::string& version) {
    // The address points to a port where nothing is expected to listen, so the digest of "x" is
    // never compared with a download. Mandatory is true so that a test can see the flag come
    // through.
    core::Json record = {{"channel", "stable"},
                         {"platform", "windows-x64"},
                         {"version", version},
                         {"download_url", "https://127.0.0.2:9/Kivo.exe"},
                         {"sha256", core::sha256_hex("x")},
                         {"notes", ""},
                         {"mandatory", true},
                         {"published_at", "2026-09-01T00:00:00+00:00"}};
    // Signing comes last: canonical_payload throws if a signed member is missing, and a later
    // change to one would invalidate the signature.
    record["signature"] = signer_->sign(updater::canonical_payload(record));
    service_->service().store().releases.add(record, "2026-09-01T00:00:00+00:00");
  }

  // The rows of GET /api/update/check and POST /api/update/install as the route table has them.
  static std::vector<server::Route> update_routes() {
    server::Route check;
    check.method = "GET";
    check.path = "/api/update/check";
    // The operation only returns the result. A failed update leaves it as an exception, which the
    // client sees as status 400 with the message under "error".
    check.operation = [](server::RouteCall& c) -> server::Answer { return app::check_for_update(c.app); };
    server::Route install;
    install.method = "POST";
    install.path = "/api/update/install";
    install.operation = [](server::RouteCall& c) -> server::Answer { return app::install_update(c.app); };
    return {check, install};
  }

  std::unique_ptr<OpensslSigner> signer_;
};

TEST_F(UpdateOpsTest, ClientFollowsTheAccountAddressAndRoot) {
  auto application = make_app();
  updater::UpdateClient client = app::update_client(*application);
  EXPECT_EQ(client.server_url(), service_->base_url());
  EXPECT_EQ(client.root(), application->account().root());
  EXPECT_EQ(client.product().update_public_key, signer_->public_key());

  publish("5.0.7");
  core::Json result = app::check_for_update(*application);
  EXPECT_EQ(result["available"], true);
  EXPECT_EQ(result["release"]["mandatory"], true);

  // A client made after the change uses the new address without a restart, and the trailing slash
  // is dropped.
  application->set_account_server("http://127.0.0.1:1/other/");
  EXPECT_EQ(app::update_client(*application).server_url(), "http://127.0.0.1:1/other");
}

TEST_F(UpdateOpsTest, RoutesAnswerResultsAndRecordUpdateFailures) {
  auto application = make_app();
  sign_in(*application);
  std::vector<server::Route> routes = update_routes();
  server::KivoHandler handler(*application, root_ / "web", "127.0.0.1", routes);
  server::HttpServer http([&](server::Connection& c) { handler.handle(c); });
  // Port 0 lets the system choose a free port, so it must be bound before http.port() is used
  // below.
  http.bind("127.0.0.1", 0);
  core::Event stop;
  // The thread refers to `http` and `stop`, so it has to be joined before either goes away. Until
  // then the test uses only EXPECT: a failing ASSERT would return early, and destroying a joinable
  // std::thread ends the process.
  std::thread serving([&] { http.serve_until(stop); });
  const std::vector<std::pair<std::string, std::string>> token = {{"X-Kivo-Token", application->token()}};

  // The qualifier is needed because the local server variable `http` hides the request function of
  // that name.
  RawResponse up_to_date = testing::http("127.0.0.1", http.port(), "GET", "/api/update/check", token);
  EXPECT_EQ(up_to_date.status, 200);
  EXPECT_EQ(core::parse_json(up_to_date.body)["message"], "当前已是最新版本");

  // Published only now, so that the check above still found nothing newer.
  publish("5.0.3");
  RawResponse refused = testing::http("127.0.0.1", http.port(), "POST", "/api/update/install", token, "{}");
  EXPECT_EQ(refused.status, 400);
  // The signed address is plain https to a port where nothing listens: the download fails.
  EXPECT_EQ(core::parse_json(refused.body)["error"], "更新包下载失败，请稍后重试");

  service_->stop();  // the account service, which also answers the update check, goes away
  RawResponse unreachable = testing::http("127.0.0.1", http.port(), "GET", "/api/update/check", token);
  EXPECT_EQ(unreachable.status, 400);
  EXPECT_EQ(core::parse_json(unreachable.body)["error"], "无法连接更新服务器，请稍后重试");
  // The order matters: signal the loop, wait until it has returned, and only then close the server
  // it was using.
  stop.set();
  serving.join();
  http.close();

  auto entries = application->error_ring().entries();
  // Guards the index below, since size() - 2 wraps round to a huge value when there are fewer than
  // two entries. Other entries may come earlier; the last two must be the failures in request
  // order, install and then check.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].component, "update");
  EXPECT_EQ(entries[entries.size() - 2].message, "更新包下载失败，请稍后重试");
  EXPECT_EQ(entries.back().component, "update");
  EXPECT_EQ(entries.back().message, "无法连接更新服务器，请稍后重试");
}

}  // namespace
}  // namespace kivo::testing
