// The broker on its own: ids, the wait limit, the answer rules, hour grants and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "app/approval_broker.hpp"

using kivo::app::ApprovalBroker;
using kivo::core::Json;
using kivo::tools::HighRisk;

namespace {

// One request on its own thread; `approval` carries the payload of its event.
struct AskedRequest {
  std::promise<Json> event_promise;
  std::future<Json> approval = event_promise.get_future();
  std::future<bool> allowed;

  AskedRequest(ApprovalBroker& broker, const std::string& kind, HighRisk high_risk) {
    allowed = std::async(std::launch::async, [this, &broker, kind, high_risk] {
      return broker.request(
          kind, "写入 a.txt", [this](const std::string&, const Json& payload) { event_promise.set_value(payload); },
          high_risk);
    });
  }
  std::string id() { return approval.get()["id"].get<std::string>(); }
};

}  // namespace

TEST(ApprovalBrokerTest, AnApprovalEventCarriesAFreshIdAndTheAction) {
  ApprovalBroker broker;
  AskedRequest asked(broker, "write", HighRisk::No);
  Json event = asked.approval.get();
  std::vector<std::string> keys;
  for (const auto& item : event.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "detail", "high_risk"}));
  EXPECT_TRUE(std::regex_match(event["id"].get<std::string>(), std::regex("[A-Za-z0-9_-]{24}")));
  EXPECT_EQ(event["kind"], "write");
  EXPECT_EQ(event["detail"], "写入 a.txt");
  EXPECT_EQ(event["high_risk"], false);
  EXPECT_TRUE(broker.resolve(event["id"], "once"));
  EXPECT_TRUE(asked.allowed.get());
  EXPECT_EQ(broker.pending_count(), 0u);
}

TEST(ApprovalBrokerTest, AnUnansweredRequestIsRefusedAfterTheWaitLimit) {
  ApprovalBroker broker(std::chrono::milliseconds(50));
  AskedRequest asked(broker, "shell", HighRisk::No);
  std::string id = asked.id();
  EXPECT_FALSE(asked.allowed.get());
  EXPECT_EQ(broker.pending_count(), 0u);
  EXPECT_FALSE(broker.resolve(id, "once"));
}

TEST(ApprovalBrokerTest, AnswerRules) {
  ApprovalBroker broker;
  AskedRequest risky(broker, "shell", HighRisk::Yes);
  std::string id = risky.id();
  struct Case {
    std::string id;
    std::string decision;
    bool accepted;
  };
  // Refused answers leave the entry waiting; the last row answers it.
  std::vector<Case> cases = {
      {id, "yes", false},           {id, "Once", false}, {id, "", false},
      {"not-an-id", "once", false}, {id, "hour", false},  // never for a high-risk action
      {id, "deny", true},           {id, "once", false},  // answered already
  };
  bool answered = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.decision);
    EXPECT_EQ(broker.resolve(c.id, c.decision), c.accepted);
    answered = answered || c.accepted;
    if (!answered) {
      EXPECT_EQ(risky.allowed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
  }
  EXPECT_FALSE(risky.allowed.get());
}

TEST(ApprovalBrokerTest, AnHourGrantCoversItsKindButNeverAHighRiskAction) {
  ApprovalBroker broker;
  AskedRequest first(broker, "shell", HighRisk::No);
  EXPECT_TRUE(broker.resolve(first.id(), "hour"));
  EXPECT_TRUE(first.allowed.get());

  int events = 0;
  auto count = [&](const std::string&, const Json&) { ++events; };
  EXPECT_TRUE(broker.request("shell", "ls", count));
  EXPECT_EQ(events, 0);

  AskedRequest risky(broker, "shell", HighRisk::Yes);  // still asked
  EXPECT_TRUE(broker.resolve(risky.id(), "deny"));
  EXPECT_FALSE(risky.allowed.get());
  AskedRequest other_kind(broker, "write", HighRisk::No);  // a grant holds for its own kind only
  EXPECT_TRUE(broker.resolve(other_kind.id(), "deny"));
  EXPECT_FALSE(other_kind.allowed.get());
}

// The page shows the grants in force and can end one before its hour is up; after that the kind is asked again.
TEST(ApprovalBrokerTest, HourGrantsAreListedAndCanBeRevoked) {
  ApprovalBroker broker;
  EXPECT_EQ(broker.active_grants(), (Json{{"grants", Json::array()}}));
  AskedRequest shell(broker, "shell", HighRisk::No);
  EXPECT_TRUE(broker.resolve(shell.id(), "hour"));
  EXPECT_TRUE(shell.allowed.get());
  AskedRequest once(broker, "write", HighRisk::No);
  EXPECT_TRUE(broker.resolve(once.id(), "once"));  // a single allowance is no grant
  EXPECT_TRUE(once.allowed.get());

  Json grants = broker.active_grants()["grants"];
  ASSERT_EQ(grants.size(), 1u) << grants.dump();
  EXPECT_EQ(grants[0]["kind"], "shell");
  long long left = grants[0]["expires_in"].get<long long>();
  EXPECT_GT(left, 3590);
  EXPECT_LE(left, 3600);

  EXPECT_FALSE(broker.revoke_grant("write"));
  EXPECT_TRUE(broker.revoke_grant("shell"));
  EXPECT_FALSE(broker.revoke_grant("shell"));
  EXPECT_TRUE(broker.active_grants()["grants"].empty());
  AskedRequest again(broker, "shell", HighRisk::No);  // asked again, not allowed by the ended grant
  EXPECT_TRUE(broker.resolve(again.id(), "deny"));
  EXPECT_FALSE(again.allowed.get());
}

TEST(ApprovalBrokerTest, ACancellationCannotBeOverriddenByALateAnswer) {
  for (int round = 0; round < 20; ++round) {
    ApprovalBroker broker;
    AskedRequest a(broker, "write", HighRisk::No);
    AskedRequest b(broker, "network", HighRisk::No);
    std::string id_a = a.id();
    std::string id_b = b.id();
    broker.cancel_pending();
    // The page's answer arrives just after the cancellation, before the runs have woken.
    EXPECT_FALSE(broker.resolve(id_a, "once"));
    EXPECT_FALSE(broker.resolve(id_b, "hour"));
    EXPECT_FALSE(a.allowed.get());
    EXPECT_FALSE(b.allowed.get());
    EXPECT_EQ(broker.pending_count(), 0u);
  }
}

TEST(ApprovalBrokerTest, AnEmitThatFailsLeavesNothingPending) {
  ApprovalBroker broker;
  auto gone = [](const std::string&, const Json&) { throw std::runtime_error("gone"); };
  EXPECT_THROW(broker.request("read", "x", gone), std::runtime_error);
  EXPECT_EQ(broker.pending_count(), 0u);
}
