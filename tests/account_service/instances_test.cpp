// Three instances of the service over one database, as several machines run it: nothing that matters
// lives in an instance. Refresh rotation and reuse detection, registration of one name, the sign-in
// limiter and uploads that replace one another hold across instances under parallel requests, and an
// organisation change made through one instance holds on the others at once.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <thread>

#include "account_service/org_fixture.hpp"
#include "support/skip.hpp"

namespace kivo::account_service::testing {
namespace {

class InstancesTest : public OrgTest {
 protected:
  void SetUp() override {
    // Several instances are a PostgreSQL set-up, which the Windows build has not; over one SQLite file
    // under Wine, 50 parallel registrations through three instances of one process never finished.
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    KIVO_SKIP_ON_WINDOWS("several instances need PostgreSQL, which the Windows build has not");
    instances_ = {&host()};
    for (int i = 0; i < 2; ++i) {
      others_.push_back(another_instance());
      instances_.push_back(others_.back().get());
    }
  }
  void TearDown() override {
    others_.clear();
    ServiceTest::TearDown();
  }

  // `count` requests at once, spread over the instances in turn; the statuses in request order.
  std::vector<Answer> in_parallel(int count, const std::function<Answer(ServiceHost&, int)>& request) {
    std::vector<Answer> answers(static_cast<size_t>(count));
    std::latch ready(count);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        answers[static_cast<size_t>(i)] = request(*instances_[static_cast<size_t>(i) % instances_.size()], i);
      });
    }
    for (auto& thread : threads) thread.join();
    return answers;
  }

  static std::map<int, int> statuses(const std::vector<Answer>& answers) {
    std::map<int, int> out;
    for (const auto& answer : answers) ++out[answer.status];
    return out;
  }

  std::vector<ServiceHost*> instances_;

 private:
  std::vector<std::unique_ptr<ServiceHost>> others_;
};

TEST_F(InstancesTest, ParallelRefreshesOfOneTokenRotateOnceAndTheReuseEndsTheFamilyEverywhere) {
  const std::string user_id = sign_up("hana01")["user"]["id"];
  // A few rounds, each a new sign-in: an interleaving that lets two rotations through need not come up
  // in every one.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    core::Json signed_in = sign_in("hana01");
    const std::string refresh = signed_in["refresh_token"];
    const std::string access = signed_in["access_token"];
    std::vector<Answer> answers = in_parallel(200, [&](ServiceHost& instance, int) {
      return call_at(instance, "POST", "/api/auth/refresh", {{"refresh_token", refresh}});
    });
    EXPECT_EQ(statuses(answers), (std::map<int, int>{{200, 1}, {401, 199}}));

    // The one rotation's tokens went with the family, on every instance.
    for (const auto& answer : answers) {
      if (answer.status != 200) continue;
      for (ServiceHost* instance : instances_) {
        EXPECT_EQ(
            call_at(*instance, "POST", "/api/auth/refresh", {{"refresh_token", answer.body["refresh_token"]}}).status,
            401);
        EXPECT_EQ(call_at(*instance, "GET", "/api/account/devices", nullptr, answer.body["access_token"]).status, 401);
      }
    }
    for (ServiceHost* instance : instances_) {
      EXPECT_EQ(call_at(*instance, "GET", "/api/account/devices", nullptr, access).status, 401);
    }
    // Only the sign-up's own session is left.
    EXPECT_EQ(store().sessions.active(user_id).size(), 1u);
  }
}

TEST_F(InstancesTest, ATokenRotatedOnOneInstanceIsRefusedByTheOthers) {
  core::Json signed_up = sign_up("iris01");
  Answer rotated =
      call_at(*instances_[1], "POST", "/api/auth/refresh", {{"refresh_token", signed_up["refresh_token"]}});
  ASSERT_EQ(rotated.status, 200);
  EXPECT_EQ(call_at(*instances_[2], "GET", "/api/account/devices", nullptr, rotated.body["access_token"]).status, 200);
  // The old token again, elsewhere: a reuse, which ends the session for the new holder too.
  EXPECT_EQ(
      call_at(*instances_[2], "POST", "/api/auth/refresh", {{"refresh_token", signed_up["refresh_token"]}}).status,
      401);
  EXPECT_EQ(call_at(*instances_[0], "GET", "/api/account/devices", nullptr, rotated.body["access_token"]).status, 401);
}

TEST_F(InstancesTest, ParallelRegistrationsOfOneNameMakeOneAccount) {
  std::vector<Answer> answers = in_parallel(50, [&](ServiceHost& instance, int) {
    return call_at(instance, "POST", "/api/auth/register", registration("jade01"));
  });
  EXPECT_EQ(statuses(answers), (std::map<int, int>{{201, 1}, {409, 49}}));
  int accounts = 0;
  for (const auto& user : store().users.list()) accounts += user.username == "jade01";
  EXPECT_EQ(accounts, 1);
}

TEST_F(InstancesTest, SignInFailuresOnSomeInstancesAreRefusedOnAll) {
  sign_up("kira01");
  auto attempt = [&](ServiceHost& instance, const char* password) {
    return call_at(instance, "POST", "/api/auth/login", {{"username", "kira01"}, {"password", password}});
  };
  // The limit is five failures of one name from one address; they land on different instances.
  std::vector<Answer> failures =
      in_parallel(5, [&](ServiceHost& instance, int) { return attempt(instance, "wrong password 1"); });
  EXPECT_EQ(statuses(failures), (std::map<int, int>{{401, 5}}));
  for (ServiceHost* instance : instances_) {
    Answer refused = attempt(*instance, "correct horse 1");
    EXPECT_EQ(refused.status, 429) << refused.body.dump();
    EXPECT_FALSE(refused.header("Retry-After").empty());
  }
  // Once the window has passed, any instance lets the right password in.
  advance(901);
  EXPECT_EQ(attempt(*instances_[2], "correct horse 1").status, 200);
}

TEST_F(InstancesTest, ParallelUploadsOfOneSourceLeaveOneUpload) {
  OrgRecord org = make_org("星河科技");
  Person ann = person("ann01", &org);
  auto upload = [](int i) {
    return core::Json{
        {"kind", "chat"},
        {"title", "周报讨论"},
        {"source_id", "conv-1"},
        {"content", {{"messages", core::Json::array({{{"role", "user"}, {"content", std::to_string(i)}}})}}},
        {"consent_enterprise_admin_access", true}};
  };
  std::vector<Answer> answers = in_parallel(30, [&](ServiceHost& instance, int i) {
    return call_at(instance, "POST", "/api/enterprise/uploads", upload(i), ann.token);
  });
  EXPECT_EQ(statuses(answers), (std::map<int, int>{{201, 30}}));
  int created = 0;
  for (const auto& answer : answers) created += answer.body["replaced"] == false;
  EXPECT_EQ(created, 1);
  Answer listed = call_at(*instances_[2], "GET", "/api/enterprise/uploads", nullptr, ann.token);
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body.dump().find("conv-1"), listed.body.dump().rfind("conv-1")) << listed.body.dump();
}

TEST_F(InstancesTest, AMemberRecycledThroughOneInstanceIsOutOnEveryOther) {
  OrgRecord org = make_org("星河科技");
  Person owner = person("owner1", &org, ROLE_OWNER);
  Person ann = person("ann01", &org);
  ASSERT_EQ(call_at(*instances_[2], "GET", "/api/team/bootstrap", nullptr, ann.token).status, 200);
  ASSERT_EQ(call_at(*instances_[1], "DELETE", "/api/team/members/" + ann.id, nullptr, owner.token).status, 200);
  EXPECT_EQ(call_at(*instances_[2], "GET", "/api/team/bootstrap", nullptr, ann.token).status, 401);
  Answer signed_in =
      call_at(*instances_[0], "POST", "/api/auth/login", {{"username", "ann01"}, {"password", "correct horse 1"}});
  EXPECT_EQ(signed_in.status, 403) << signed_in.body.dump();
  ASSERT_EQ(call_at(*instances_[2], "POST", "/api/team/members/" + ann.id + "/restore", nullptr, owner.token).status,
            200);
  EXPECT_EQ(call_at(*instances_[0], "POST", "/api/auth/login", {{"username", "ann01"}, {"password", "correct horse 1"}})
                .status,
            200);
}

// A restart of the database server (or a fail-over) ends the connections waiting in every instance's
// pool; the next requests get new ones rather than errors.
TEST_F(InstancesTest, RequestsGoOnWhenTheDatabaseServerEndsEveryConnection) {
  core::Json signed_up = sign_up("lina01");
  std::vector<Answer> warm = in_parallel(12, [&](ServiceHost& instance, int) {
    return call_at(instance, "GET", "/api/account/devices", nullptr, signed_up["access_token"]);
  });
  EXPECT_EQ(statuses(warm), (std::map<int, int>{{200, 12}}));
  const bool ended = database().end_connections();
  EXPECT_EQ(ended, database().postgresql());
  std::string refresh = signed_up["refresh_token"];
  for (int i = 0; i < 12; ++i) {
    ServiceHost& instance = *instances_[static_cast<size_t>(i) % instances_.size()];
    EXPECT_EQ(call_at(instance, "GET", "/api/account/devices", nullptr, signed_up["access_token"]).status, 200) << i;
  }
  for (ServiceHost* instance : instances_) {
    Answer rotated = call_at(*instance, "POST", "/api/auth/refresh", {{"refresh_token", refresh}});
    ASSERT_EQ(rotated.status, 200) << rotated.body.dump();
    refresh = rotated.body["refresh_token"];
    EXPECT_EQ(
        call_at(*instance, "POST", "/api/auth/login", {{"username", "lina01"}, {"password", "correct horse 1"}}).status,
        200);
  }
}

}  // namespace
}  // namespace kivo::account_service::testing
