#pragma once
// A real account service on loopback holding releases signed by the openssl command line, a
// product.json naming that signer's key, and update clients over them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "account_service/service_host.hpp"
#include "core/hash.hpp"
#include "core/random.hpp"
#include "updater/openssl_signer.hpp"
#include "updater/update_client.hpp"

namespace kivo::testing {

class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kivo-update-" + core::new_id());
    std::filesystem::create_directories(dir_ / "root");
    signer_ = std::make_unique<OpensslSigner>(dir_ / "signer");
    write_product(product_path(), {{"account_server", "http://127.0.0.1:1"},
                                   {"update_public_key", signer_->public_key()},
                                   {"release_channel", "stable"}});
    account_service::ServiceOptions options;
    options.db_path = (dir_ / "accounts.db").string();
    options.base_path = "/kivo";
    options.argon2 = {1, 64, 1};
    options.log_requests = false;
    service_ = std::make_unique<account_service::ServiceHost>(options, "127.0.0.1", 0);
    service_->start();
  }
  void TearDown() override {
    service_->stop();
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path product_path() const { return dir_ / "product.json"; }
  std::filesystem::path executable() const { return dir_ / "Kivo" / "Kivo.exe"; }

  // Its hand-off is refused, as on a system without one, so no test starts the installer it downloads
  // (on Windows the real hand-off would); a test of the hand-off puts its own in place.
  updater::UpdateClient client(const std::string& server_url = "") {
    updater::UpdateClient made(server_url.empty() ? service_->base_url() : server_url, dir_ / "root", product_path(),
                               executable());
    made.set_hand_off_for_test(false, {});
    return made;
  }

  // A record of the given version, signed by the test signer.
  core::Json signed_release(const std::string& version, const std::string& installer = "installer bytes",
                            const std::string& url = "") {
    core::Json record = {{"channel", "stable"},
                         {"platform", "windows-x64"},
                         {"version", version},
                         {"download_url", url.empty() ? "https://127.0.0.2:9/Kivo-Setup-" + version + ".exe" : url},
                         {"sha256", core::sha256_hex(installer)},
                         {"notes", "新版本说明"},
                         {"mandatory", false},
                         {"published_at", "2026-09-01T00:00:00+00:00"}};
    record["signature"] = signer_->sign(updater::canonical_payload(record));
    return record;
  }
  void publish(const core::Json& record) {
    service_->service().store().releases.add(record, "2026-09-01T00:00:00+00:00");
  }

  std::filesystem::path dir_;
  std::unique_ptr<OpensslSigner> signer_;
  std::unique_ptr<account_service::ServiceHost> service_;
};

}  // namespace kivo::testing
