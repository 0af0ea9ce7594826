// The request window: whole user turns from the newest back, within the character and message budgets.
#include <gtest/gtest.h>

#include "model/provider_chat_client.hpp"

namespace kivo::model {
namespace {

using core::Json;

Json msg(const std::string& role, const Json& content) { return {{"role", role}, {"content", content}}; }

// Both budgets are always passed on explicitly, so these tests do not depend on any defaults of
// prepare_messages itself.
Json window(const Json& messages, size_t max_chars = 120000, size_t max_messages = 160) {
  return ProviderChatClient::prepare_messages(messages, max_chars, max_messages);
}

std::vector<std::string> contents(const Json& messages) {
  std::vector<std::string> out;
  // Content may be null or an array of parts, on which get<std::string>() would throw; such
  // messages show up as "?".
  for (const auto& m : messages) out.push_back(m["content"].is_string() ? m["content"].get<std::string>() : "?");
  return out;
}

TEST(PrepareMessagesTest, EmptyHistoryGivesEmptyWindow) { EXPECT_EQ(window(Json::array()), Json::array()); }

TEST(PrepareMessagesTest, TwoHundredShortTurnsKeepSystemAndNewest159) {
  Json history = Json::array({msg("system", "sys")});
  // Each user message is a turn of its own here. The system message takes one of the 160 places,
  // which leaves 159 turns: 200 - 159 = 41, so q41 is the oldest one kept.
  for (int i = 0; i < 200; ++i) history.push_back(msg("user", "q" + std::to_string(i)));
  const Json sent = window(history);
  ASSERT_EQ(sent.size(), 160u);
  EXPECT_EQ(sent[0], msg("system", "sys"));
  EXPECT_EQ(sent[1]["content"], "q41");
  EXPECT_EQ(sent.back()["content"], "q199");
}

TEST(PrepareMessagesTest, TwoHundredToolTurnsAreCutOnlyAtUserMessages) {
  Json history = Json::array({msg("system", "sys")});
  // A turn is four messages: question, tool call, tool result and answer. A cut inside it could
  // leave a tool result without the call it answers.
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    history.push_back(msg("user", "q" + n));
    history.push_back(
        {{"role", "assistant"},
         {"content", nullptr},
         {"tool_calls",
          Json::array({{{"id", "c" + n}, {"type", "function"}, {"function", {{"name", "f"}, {"arguments", "{}"}}}}})}});
    history.push_back({{"role", "tool"}, {"tool_call_id", "c" + n}, {"name", "f"}, {"content", "{\"ok\": true}"}});
    history.push_back(msg("assistant", "a" + n));
  }
  const Json sent = window(history);
  // 1 + 4 * 39 = 157 messages; one more turn would need 161.
  ASSERT_EQ(sent.size(), 157u);
  // 39 turns fit, so the first one kept is 200 - 39 = 161. Index 3 is that turn's tool result,
  // still behind its call.
  EXPECT_EQ(sent[1], msg("user", "q161"));
  EXPECT_EQ(sent.back(), msg("assistant", "a199"));
  EXPECT_EQ(sent[3]["tool_call_id"], "c161");
}

TEST(PrepareMessagesTest, OneHugeTurnIsSentWholeWithTheSystemMessage) {
  // The last user message alone exceeds the 120000 budget. The newest turn is sent regardless,
  // uncut and with the assistant and tool messages that follow it, while the older turn is
  // dropped: 1 + 3 = 4 messages.
  const std::string huge(130000, 'x');
  const Json history = Json::array({msg("system", "sys"), msg("user", "old"), msg("assistant", "old answer"),
                                    msg("user", huge), msg("assistant", "a"), msg("tool", "t")});
  const Json sent = window(history);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], msg("system", "sys"));
  EXPECT_EQ(sent[1]["content"].get<std::string>().size(), huge.size());
  EXPECT_EQ(contents(sent)[2], "a");
}

TEST(PrepareMessagesTest, OnlyTheFirstSystemMessageIsSentAndItGoesFirst) {
  // The system message is moved to the front from wherever it stands. The second one is dropped
  // without starting a new turn, so a1 stays with u1.
  const Json history = Json::array(
      {msg("user", "u1"), msg("system", "first"), msg("assistant", "a1"), msg("system", "second"), msg("user", "u2")});
  EXPECT_EQ(contents(window(history)), (std::vector<std::string>{"first", "u1", "a1", "u2"}));
}

TEST(PrepareMessagesTest, WindowNeverOpensWithAssistantOrTool) {
  // A turn begins at a user message, so a0 and t0 belong to none and are left out although the
  // budgets have room.
  const Json history =
      Json::array({msg("assistant", "a0"), msg("tool", "t0"), msg("user", "u1"), msg("assistant", "a1")});
  EXPECT_EQ(contents(window(history)), (std::vector<std::string>{"u1", "a1"}));
  // A history with no user message at all leaves only the system message.
  EXPECT_EQ(contents(window(Json::array({msg("system", "s"), msg("assistant", "a"), msg("tool", "t")}))),
            (std::vector<std::string>{"s"}));
}

// The sizes: the system message as JSON with ", " and ": " (35 characters here), each turn as a compact JSON
// array (32 here), both counted in characters with Chinese written raw. Budgets that sit exactly on these
// sizes catch a measure that escapes, counts bytes or uses other separators.
TEST(PrepareMessagesTest, BudgetsAreMeasuredOnTheNamedJsonForms) {
  const Json history = Json::array({msg("system", "系统"), msg("user", "你好"), msg("user", "再见")});
  struct Case {
    size_t max_chars, max_messages;
    std::vector<std::string> expected;
  };
  // Both limits are inclusive: 35 + 32 + 32 = 99 characters admit both turns, and 98 drop the
  // older one. In bytes a turn would measure 36, since each of its two Chinese characters takes
  // three in UTF-8. The message budget counts the system message, so 3 admits both turns and 2
  // only the newest.
  const std::vector<Case> cases = {
      {35 + 32 + 32, 160, {"系统", "你好", "再见"}},
      {35 + 32 + 31, 160, {"系统", "再见"}},
      {0, 160, {"系统", "再见"}},  // the newest turn always goes
      {1000, 3, {"系统", "你好", "再见"}},
      {1000, 2, {"系统", "再见"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contents(window(history, c.max_chars, c.max_messages)), c.expected)
        << c.max_chars << " chars, " << c.max_messages << " messages";
  }
  // Without a system message the budget starts at zero.
  const Json no_system = Json::array({msg("user", "你好"), msg("user", "再见")});
  // Two turns of 32 characters fill 64 exactly; with 63 the older one no longer fits.
  EXPECT_EQ(contents(window(no_system, 64)), (std::vector<std::string>{"你好", "再见"}));
  EXPECT_EQ(contents(window(no_system, 63)), (std::vector<std::string>{"再见"}));
}

TEST(PrepareMessagesTest, AnOverflowingTurnStopsTheWalkEvenIfOlderOnesWouldFit) {
  // The turns measure 31, 230 and 31 characters. After "c" the middle one would bring the total to
  // 261, over 100. Skipping it would let "a" in at 62, but that would leave a gap in the
  // conversation.
  const Json history = Json::array({msg("user", "a"), msg("user", std::string(200, 'b')), msg("user", "c")});
  EXPECT_EQ(contents(window(history, 100)), (std::vector<std::string>{"c"}));
}

TEST(PrepareMessagesTest, MessagesAreCopiedUnchangedAndTheInputIsUntouched) {
  // Covers the content shapes that are easy to damage when copying: an array of text and image
  // parts, and an assistant message whose content is null.
  const Json user = {
      {"role", "user"},
      {"content", Json::array({{{"type", "text"}, {"text", "看图"}},
                               {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AA"}}}}})}};
  const Json history = Json::array({msg("system", "s"), user, msg("assistant", nullptr)});
  const Json before = history;
  const Json sent = window(history);
  EXPECT_EQ(history, before);
  EXPECT_EQ(sent, history);
}

}  // namespace
}  // namespace kivo::model
