// `admin migrate-sqlite-to-postgresql`: a service moved from its SQLite file to PostgreSQL keeps its
// accounts, sign-ins, organisations and sealed model keys, and a target that holds anything is refused.
#include <gtest/gtest.h>

#include "account_service/admin_run.hpp"
#include "account_service/org_store.hpp"
#include "account_service/service_fixture.hpp"
#include "account_service/team_store.hpp"

namespace kivo::account_service::testing {
namespace {

AdminRun admin(const std::vector<std::string>& args) { return run_admin_captured(args); }

// The fixture's service runs on an SQLite file here, whichever run this is; the PostgreSQL run adds
// the target database.
class MigrateTest : public ServiceTest {
 protected:
  void SetUp() override {
    if (postgresql_missing()) GTEST_SKIP() << "PostgreSQL is not installed";
    dir_ = std::filesystem::temp_directory_path() / ("kivo-account-migrate-" + core::new_id());
    std::filesystem::create_directories(dir_);
    if (postgresql_server()) target_ = std::make_unique<TestDatabase>(dir_, "unused.db");
    start_service([this](ServiceOptions& options) {
      options.db_path = sqlite_file();
      options.key_file.clear();
    });
  }
  void TearDown() override {
    ServiceTest::TearDown();
    target_.reset();
  }
  std::string sqlite_file() const { return (dir_ / "source.db").string(); }
  std::unique_ptr<TestDatabase> target_;
};

TEST_F(MigrateTest, RefusesWhatIsNotAnSqliteSourceAndAPostgresqlTarget) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--db", sqlite_file(), "migrate-sqlite-to-postgresql", "--to", (dir_ / "other.db").string()}, "--to 须为"},
      {{"--db", sqlite_file(), "migrate-sqlite-to-postgresql"}, "--to"},
  };
  for (const auto& [args, message] : cases) {
    AdminRun run = admin(args);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  if (!target_) return;
  AdminRun from_postgresql = admin({"--db", target_->location(), "--service-key-file", (dir_ / "k").string(),
                                    "migrate-sqlite-to-postgresql", "--to", target_->location()});
  EXPECT_EQ(from_postgresql.code, 2);
  EXPECT_NE(from_postgresql.err.find("--db 须为"), std::string::npos) << from_postgresql.err;
}

TEST_F(MigrateTest, CopiesEverythingIntoAnEmptyDatabaseWhereTheServiceGoesOnAndRefusesItOnceFilled) {
  if (!target_) return;  // the copy itself needs the PostgreSQL run's server
  core::Json lena = sign_up("lena01");
  sign_up("mona01");
  const OrgRecord org = store().orgs.create("星河科技", "2027-01-01T00:00:00+00:00");
  store().orgs.add_member(org.id, lena["user"]["id"], ROLE_OWNER, "2027-01-01T00:00:00+00:00");
  const int64_t report = store().diagnostics.add({lena["user"]["id"], "", "5.0.2", "Kivo Windows", "{}"}, "t");
  const std::string context = "kivo-org-model:" + org.id;
  store().team.save_model(org.id, "org-gpt", "企业 GPT", "openai", "https://models.example/v1",
                          host().service().seal().seal("sk-moved-key", context), true, "2027-01-01T00:00:00+00:00");
  const size_t users = store().users.list().size();

  AdminRun copied = admin({"--db", sqlite_file(), "migrate-sqlite-to-postgresql", "--to", target_->location()});
  ASSERT_EQ(copied.code, 0) << copied.err;
  EXPECT_NE(copied.out.find("--service-key-file"), std::string::npos);

  // The service on the copy, with the SQLite file's service key.
  start_service([this](ServiceOptions& options) {
    options.db_path = target_->location();
    options.key_file = sqlite_file() + ".key";
  });
  EXPECT_EQ(store().users.list().size(), users);
  EXPECT_EQ(sign_in("mona01")["user"]["username"], "mona01");
  Answer refreshed = post("/api/auth/refresh", {{"refresh_token", lena["refresh_token"]}});
  EXPECT_EQ(refreshed.status, 200) << refreshed.body.dump();
  EXPECT_EQ(call("GET", "/api/account/devices", nullptr, lena["access_token"]).status, 200);
  ASSERT_TRUE(store().orgs.find("星河科技"));
  EXPECT_EQ(store().orgs.find("星河科技")->id, org.id);
  // The model key moved sealed, and opens under the service key given to the new instances.
  std::vector<OrgModel> models = store().team.models(org.id);
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].sealed_key.find("sk-moved-key"), std::string::npos);
  EXPECT_EQ(host().service().seal().open(models[0].sealed_key, context), "sk-moved-key");
  // Numbered rows go on after the copied ones.
  EXPECT_GT(store().diagnostics.add({lena["user"]["id"], "", "5.0.2", "Kivo Windows", "{}"}, "t"), report);

  AdminRun again = admin({"--db", sqlite_file(), "migrate-sqlite-to-postgresql", "--to", target_->location()});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("不是空的"), std::string::npos) << again.err;
  EXPECT_EQ(store().users.list().size(), users);
}

}  // namespace
}  // namespace kivo::account_service::testing
