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

// A file from before names were compared under NFKC, holding two names that now fold together.
TEST_F(TempDb, OlderFileGetsFoldedNameKeysAndLookAlikesRegisteredEarlierKeepWorking) {
  {
    Store store(path(), {});
    store.db.exec(
        "DROP INDEX users_login_key; ALTER TABLE users DROP COLUMN login_key; "
        "DROP TABLE login_failures; DROP TABLE known_devices; DROP TABLE org_model_usage; DROP TABLE org_models; "
        "DROP TABLE team_extensions; DROP TABLE team_brain; DROP TABLE team_tasks; DROP TABLE team_projects; "
        "DROP TABLE org_uploads; DROP TABLE org_spaces; DROP TABLE org_members; DROP TABLE organizations; "
        "PRAGMA user_version = 3");
    store.db.run(
        "INSERT INTO users (id, username, username_key, display_name, password_hash, created_at) "
        "VALUES ('u1', 'bob', 'bob', 'Bob', 'h1', '2026-01-01'), "
        "('u2', 'ｂｏｂ', 'ｂｏｂ', 'Wide Bob', 'h2', '2026-02-01'), "
        "('u3', 'Ｃａｒｌ', 'ｃａｒｌ', 'Carl', 'h3', '2026-03-01')");
  }
  Store store(path(), {});
  EXPECT_EQ(store.db.user_version(), schema_version());
  struct Case {
    const char* typed;
    const char* id;
  };
  const Case cases[] = {{"bob", "u1"},    {"BOB", "u1"},  {"ｂｏｂ", "u2"},
                        {"ＢＯＢ", "u2"}, {"carl", "u3"}, {"ＣＡＲＬ", "u3"}};
  for (const Case& c : cases) {
    auto user = store.users.find_by_username(c.typed);
    ASSERT_TRUE(user) << c.typed;
    EXPECT_EQ(user->id, c.id) << c.typed;
  }
  // The shared key stays with the older account, and no new account can take it.
  EXPECT_THROW(store.users.create("𝐛𝐨𝐛", "", "h", "t"), UsernameTaken);
  EXPECT_THROW(store.users.create("CARL", "", "h", "t"), UsernameTaken);
  EXPECT_EQ(store.users.list().size(), 3u);
}

TEST_F(TempDb, FileOfANewerBuildIsRefusedUntouched) {
  {
    Database db(path());
    db.exec("PRAGMA user_version = 99");
  }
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

TEST_F(TempDb, LoginFailuresCountInASlidingWindowPerNameAndAddress) {
  double now = 1000;
  Store store(path(), {});
  LoginLimitPolicy policy;
  policy.max_failures = 3;
  policy.window_seconds = 60;
  LoginLimiter limiter(store.db, policy, [&] { return now; });
  auto wait = [&](const std::string& name, const std::string& address) {
    return limiter.check(name, address, false).wait_seconds;
  };
  limiter.record_failure("Tom", "10.0.0.1");
  now += 20;
  limiter.record_failure("tom", "10.0.0.1");
  now += 20;
  EXPECT_EQ(wait("tom", "10.0.0.1"), 0);
  limiter.record_failure("ＴＯＭ ", "10.0.0.1");  // the same name under NFKC folding
  EXPECT_DOUBLE_EQ(wait("tom", "10.0.0.1"), 20);  // until the first failure is 60 s old
  EXPECT_EQ(limiter.check("tom", "10.0.0.1", true).refusal, LoginRefusal::Address);  // a known device too
  EXPECT_EQ(wait("tom", "10.0.0.2"), 0);
  EXPECT_EQ(wait("uma", "10.0.0.1"), 0);
  now += 20;
  EXPECT_EQ(wait("tom", "10.0.0.1"), 0);  // one failure left the window
  limiter.record_failure("tom", "10.0.0.1");
  EXPECT_GT(wait("tom", "10.0.0.1"), 0);
  limiter.reset("tom", "10.0.0.1");
  EXPECT_EQ(wait("tom", "10.0.0.1"), 0);
}

// Two service instances on one file: failures seen by either count for both, a device remembered by
// one is known to the other, and old rows are pruned.
TEST_F(TempDb, AccountWideLimitSlowsThenLocksAcrossInstancesAndSparesKnownDevices) {
  double now = 5000;
  LoginLimitPolicy policy;
  policy.account_slow_after = 3;
  policy.account_lock_after = 6;
  policy.account_window_seconds = 600;
  policy.slow_base_seconds = 2;
  policy.slow_max_seconds = 5;
  Store first_store(path(), {});
  Store second_store(path(), {});
  LoginLimiter first(first_store.db, policy, [&] { return now; });
  LoginLimiter second(second_store.db, policy, [&] { return now; });
  auto address = [](int i) { return "127.0.0." + std::to_string(i + 2); };

  for (int i = 0; i < 3; ++i) (i % 2 ? second : first).record_failure("vera", address(i));
  // A fresh address is slowed: 2 s after the third failure, then 4 s, then the 5 s cap.
  struct Step {
    double wait;
    LoginRefusal refusal;
  };
  const Step steps[] = {{2, LoginRefusal::Slowed}, {4, LoginRefusal::Slowed}, {5, LoginRefusal::Slowed}};
  for (int i = 0; i < 3; ++i) {
    LoginCheck check = second.check("VERA", address(10 + i), false);
    EXPECT_EQ(check.refusal, steps[i].refusal) << i;
    EXPECT_DOUBLE_EQ(check.wait_seconds, steps[i].wait) << i;
    now += steps[i].wait;
    EXPECT_EQ(first.check("vera", address(10 + i), false).refusal, LoginRefusal::None) << i;
    first.record_failure("vera", address(10 + i));
  }
  // Six failures: locked until the oldest of them is out of the window.
  LoginCheck locked = second.check("vera", address(20), false);
  EXPECT_EQ(locked.refusal, LoginRefusal::Locked);
  EXPECT_DOUBLE_EQ(locked.wait_seconds, 600 - 11);
  EXPECT_EQ(second.check("walt", address(20), false).refusal, LoginRefusal::None);  // other names are free

  // The owner's device, remembered by the other instance, is not locked out.
  const std::string vera = first_store.users.create("vera", "Vera", "hash", "t").id;
  const std::string walt = first_store.users.create("walt", "Walt", "hash", "t").id;
  first.remember_device(vera, "device-of-vera-0001");
  EXPECT_TRUE(second.is_known_device(vera, "device-of-vera-0001"));
  EXPECT_FALSE(second.is_known_device(walt, "device-of-vera-0001"));
  EXPECT_FALSE(second.is_known_device(vera, ""));
  EXPECT_EQ(second.check("vera", address(20), true).refusal, LoginRefusal::None);

  now += 600 - 11;
  // The three oldest failures left the window; the rest are long past their delay.
  EXPECT_EQ(second.check("vera", address(20), false).refusal, LoginRefusal::None);
  now += policy.known_device_seconds;
  first.record_failure("xena", address(0));  // prunes
  auto rows =
      first_store.db.prepare("SELECT (SELECT COUNT(*) FROM login_failures), (SELECT COUNT(*) FROM known_devices)");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.integer(0), 1);
  EXPECT_EQ(rows.integer(1), 0);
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
