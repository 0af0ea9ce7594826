// The pieces under the endpoints: schema migrations, nested transactions, the login window, the route
// table and the command-line parsers.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "account_service/cli_args.hpp"
#include "account_service/login_limiter.hpp"
#include "account_service/programs.hpp"
#include "account_service/route_table.hpp"
#include "account_service/schema.hpp"
#include "account_service/service.hpp"
#include "account_service/sqlite_db.hpp"
#include "account_service/store.hpp"
#include "core/random.hpp"

namespace kivo::account_service {
namespace {

class TempDb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kivo-account-db-" + core::new_id());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "a.db").string(); }
  std::filesystem::path dir_;
};

TEST_F(TempDb, NewFileIsMigratedToTheCurrentVersionInWalMode) {
  {
    Store store(path(), {});
    EXPECT_EQ(store.db.user_version(), schema_version());
    auto mode = store.db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
    store.users.create("quinn", "Quinn", "hash", "2026-01-01T00:00:00+00:00");
  }
  Store reopened(path(), {});
  EXPECT_EQ(reopened.db.user_version(), schema_version());
  ASSERT_TRUE(reopened.users.find_by_username("QUINN"));
  EXPECT_EQ(reopened.users.find_by_username("QUINN")->display_name, "Quinn");
}

TEST_F(TempDb, FileOfANewerBuildIsRefusedUntouched) {
  { Database db(path()); db.exec("PRAGMA user_version = 99"); }
  EXPECT_THROW(Database{path()}, DatabaseError);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 99);
  sqlite3_finalize(statement);
  sqlite3_close(raw);
}

TEST_F(TempDb, InnerTransactionRollsBackAloneAndBoundValuesStayData) {
  Store store(path(), {});
  {
    Transaction outer(store.db);
    store.users.create("rita", "Rita", "hash", "t");
    try {
      Transaction inner(store.db);
      store.users.create("sam", "Sam", "hash", "t");
      throw std::runtime_error("abandon inner");
    } catch (const std::runtime_error&) {
    }
    outer.commit();
  }
  EXPECT_TRUE(store.users.find_by_username("rita"));
  EXPECT_FALSE(store.users.find_by_username("sam"));

  std::string hostile = "x'); DROP TABLE users; --";
  store.users.create(hostile, hostile, "hash", "t");
  ASSERT_TRUE(store.users.find_by_username(hostile));
  EXPECT_EQ(store.users.list().size(), 2u);
}

TEST(LoginLimiterTest, CountsFailuresInASlidingWindowPerNameAndAddress) {
  double now = 1000;
  LoginLimiter limiter({3, 60}, [&] { return now; });
  limiter.record_failure("Tom", "10.0.0.1");
  now += 20;
  limiter.record_failure("tom", "10.0.0.1");
  now += 20;
  EXPECT_EQ(limiter.blocked_for("tom", "10.0.0.1"), 0);
  limiter.record_failure("TOM ", "10.0.0.1");
  EXPECT_DOUBLE_EQ(limiter.blocked_for("tom", "10.0.0.1"), 20);  // until the first failure is 60 s old
  EXPECT_EQ(limiter.blocked_for("tom", "10.0.0.2"), 0);
  EXPECT_EQ(limiter.blocked_for("uma", "10.0.0.1"), 0);
  now += 20;
  EXPECT_EQ(limiter.blocked_for("tom", "10.0.0.1"), 0);  // one failure left the window
  limiter.record_failure("tom", "10.0.0.1");
  EXPECT_GT(limiter.blocked_for("tom", "10.0.0.1"), 0);
  limiter.reset("tom", "10.0.0.1");
  EXPECT_EQ(limiter.blocked_for("tom", "10.0.0.1"), 0);
}

TEST(RouteTableTest, MatchesSegmentsCapturesParametersAndKnowsOtherMethods) {
  RouteTable table;
  auto answer = [](int status) { return [status](ApiRequest&) { return ApiResponse{status, {}, {}}; }; };
  table.add({"POST", "/api/account/devices/revoke-others", true, answer(1)});
  table.add({"DELETE", "/api/account/devices/{session_id}", true, answer(2)});
  table.add({"GET", "/api/account/devices", true, answer(3)});

  auto m = table.match("DELETE", "/api/account/devices/abc123");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.params["session_id"], "abc123");
  // Earlier entries win, so the literal route is not taken as a session id.
  auto literal = table.match("POST", "/api/account/devices/revoke-others");
  ASSERT_TRUE(literal.route);
  EXPECT_EQ(literal.route->pattern, "/api/account/devices/revoke-others");
  auto other_method = table.match("PUT", "/api/account/devices");
  EXPECT_FALSE(other_method.route);
  EXPECT_TRUE(other_method.path_known);
  EXPECT_FALSE(table.match("GET", "/api/account/devices/").route);
  EXPECT_FALSE(table.match("DELETE", "/api/account/devices/a/b").path_known);
}

TEST(CommandLineTest, ListenAddressAndBasePath) {
  EXPECT_EQ(parse_listen("127.0.0.1:8790"), (std::pair<std::string, uint16_t>{"127.0.0.1", 8790}));
  EXPECT_EQ(parse_listen("[::1]:0"), (std::pair<std::string, uint16_t>{"::1", 0}));
  for (const char* bad : {"127.0.0.1", ":80", "host:", "host:65536", "host:8o"}) {
    EXPECT_THROW(parse_listen(bad), UsageError) << bad;
  }
  EXPECT_EQ(normalise_base_path(""), "");
  EXPECT_EQ(normalise_base_path("/"), "");
  EXPECT_EQ(normalise_base_path(" /kivo/ "), "/kivo");
  EXPECT_EQ(normalise_base_path("/a/b"), "/a/b");
  for (const char* bad : {"kivo", "/a?b", "/a//b", "/a b"}) {
    EXPECT_THROW(normalise_base_path(bad), std::invalid_argument) << bad;
  }
  CliArgs args({"--db=x.db", "--quiet", "list", "--n", "5"}, {"quiet"});
  EXPECT_EQ(args.required("db"), "x.db");
  EXPECT_TRUE(args.flag("quiet"));
  EXPECT_EQ(args.number("n", 0, 1, 10), 5);
  EXPECT_THROW(args.number("n", 0, 6, 10), UsageError);
  EXPECT_EQ(args.words(), std::vector<std::string>{"list"});
  EXPECT_THROW(args.allow_only({"db", "quiet"}), UsageError);
  EXPECT_THROW(CliArgs({"--db"}, {}), UsageError);
}

}  // namespace
}  // namespace kivo::account_service
