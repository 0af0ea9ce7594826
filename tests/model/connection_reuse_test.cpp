// Kept provider connections: a run of many turns shakes hands once, a connection the provider closed while
// idle is replaced without the caller noticing, and an answer that broke off is never asked for again.
#include <gtest/gtest.h>

#include <thread>

#include "core/http_client.hpp"
#include "model/fake_provider.hpp"
#include "model/provider_chat_client.hpp"

namespace kivo::model {
namespace {

using core::Json;
using test::FakeProvider;
using test::ScriptedResponse;

class TrustTestCa : public ::testing::Environment {
 public:
  void SetUp() override { test::trust_test_ca(); }
};
const auto* const TRUST_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new TrustTestCa);

const Json ANSWER = {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "好的"}}}}})}};

Json history() { return Json::array({{{"role", "user"}, {"content", "你好"}}}); }

class ConnectionReuseTest : public ::testing::TestWithParam<FakeProvider::Transport> {
 protected:
  ConnectionReuseTest() : provider_(GetParam()) { provider_.set_keep_alive(true); }
  ~ConnectionReuseTest() override { core::close_kept_connections(); }
  ProviderChatClient client() { return ProviderChatClient(provider_.url("/v1"), "k", "m"); }
  FakeProvider provider_;
};

TEST_P(ConnectionReuseTest, TwentyTurnsOnTwoThreadsUseOneConnection) {
  for (int i = 0; i < 20; ++i) provider_.enqueue_json(ANSWER);
  // The first half of the run on one thread, the second on another, as two runs of a conversation are.
  for (int half = 0; half < 2; ++half) {
    std::thread run([&] {
      for (int turn = 0; turn < 10; ++turn) EXPECT_EQ(client().chat(history(), Json::array())["content"], "好的");
    });
    run.join();
  }
  EXPECT_EQ(provider_.request_count(), 20u);
  EXPECT_EQ(provider_.connection_count(), 1u);
}

TEST_P(ConnectionReuseTest, ConnectionClosedWhileIdleIsReplaced) {
  ScriptedResponse last = ScriptedResponse::json(ANSWER);
  last.close_after = true;
  provider_.enqueue(last);
  provider_.enqueue_json(ANSWER);
  EXPECT_EQ(client().chat(history(), Json::array())["content"], "好的");
  EXPECT_EQ(client().chat(history(), Json::array())["content"], "好的");
  EXPECT_EQ(provider_.request_count(), 2u);
  EXPECT_EQ(provider_.connection_count(), 2u);
}

TEST_P(ConnectionReuseTest, RequestLostOnAKeptConnectionIsSentOnceMore) {
  ScriptedResponse dropped;
  dropped.drop = true;
  provider_.enqueue_json(ANSWER);
  provider_.enqueue(dropped);  // read on the kept connection, closed without a byte of answer
  provider_.enqueue_json(ANSWER);
  EXPECT_EQ(client().chat(history(), Json::array())["content"], "好的");
  EXPECT_EQ(client().chat(history(), Json::array())["content"], "好的");
  EXPECT_EQ(provider_.request_count(), 3u);

  // Once only: lost again on the fresh connection, it fails.
  provider_.enqueue(dropped);
  provider_.enqueue(dropped);
  provider_.enqueue_json(ANSWER);
  EXPECT_THROW(client().chat(history(), Json::array()), core::HttpFailure);
  EXPECT_EQ(provider_.request_count(), 5u);
}

TEST_P(ConnectionReuseTest, AnswerThatBrokeOffIsNeverAskedForAgain) {
  ScriptedResponse cut = ScriptedResponse::json(ANSWER);
  cut.cut = true;
  provider_.enqueue_json(ANSWER);
  provider_.enqueue(cut);
  provider_.enqueue_json(ANSWER);
  EXPECT_EQ(client().chat(history(), Json::array())["content"], "好的");
  // The status line came, so the provider had the request: the turn fails rather than being sent again.
  EXPECT_ANY_THROW(client().chat(history(), Json::array()));
  EXPECT_EQ(provider_.request_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Transports, ConnectionReuseTest,
                         ::testing::Values(FakeProvider::Transport::Http, FakeProvider::Transport::Https),
                         [](const auto& info) {
                           return info.param == FakeProvider::Transport::Https ? std::string("Https")
                                                                               : std::string("Http");
                         });

}  // namespace
}  // namespace kivo::model
