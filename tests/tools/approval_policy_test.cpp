/*
 * Checks how ToolRuntime::approve turns a stored policy word, the high-risk flag and the
 * callback's answer into either a plain return or a core::ToolError with an exact message. A table
 * of cases drives one parameterized test for the shell kind, where the callback records each
 * question so that both the outcome and the asking itself are compared. Separate tests then cover
 * how each kind finds its policy, and callbacks that take two arguments, take three or are
 * missing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

struct Question {
  std::string kind;
  std::string detail;
  HighRisk high_risk;
};

// The first three fields are the input, the last two the expected result. Where nobody should be
// asked, `answer` is the opposite of the expected outcome ("never" has true, ordinary "always" has
// false), so a callback consulted by mistake would change the result.
struct PolicyCase {
  std::string policy;  // the stored word, read as the settings read it
  HighRisk high_risk;
  bool answer;                       // what the user would say if asked
  bool asked;                        // whether the user is asked at all
  std::optional<std::string> error;  // nullopt: allowed
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PolicyCase; without it a failing case would be shown as raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* out) {
  *out << c.policy << (c.high_risk == HighRisk::Yes ? " high-risk" : " ordinary") << " answer=" << c.answer;
}

class ApprovalPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ApprovalPolicyTest, FollowsPolicy) {
  const PolicyCase& c = GetParam();
  std::vector<Question> questions;
  ToolRuntime runtime{.workspace = "/",
                      .write_policy = Policy::Ask,
                      .shell_policy = config::policy_or_ask(c.policy),
                      .approval_callback = [&](const std::string& kind, const std::string& detail, HighRisk high_risk) {
                        // Recorded before answering, so a refused question counts as asked too.
                        questions.push_back({kind, detail, high_risk});
                        return c.answer;
                      }};
  if (c.error) {
    try {
      runtime.approve("shell", "/work> git rm x", c.high_risk);
      // Reached only when approve returned; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << "allowed";
    } catch (const core::ToolError& error) {
      EXPECT_EQ(error.what(), *c.error);
    }
  } else {
    EXPECT_NO_THROW(runtime.approve("shell", "/work> git rm x", c.high_risk));
  }
  // ASSERT rather than EXPECT, because questions[0] is read below and must exist.
  ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
  if (c.asked) {
    EXPECT_EQ(questions[0].kind, "shell");
    EXPECT_EQ(questions[0].detail, "/work> git rm x");
    EXPECT_EQ(questions[0].high_risk, c.high_risk);
  }
}

// The two texts tell the refusals apart: this one comes without a question, the next after the
// user said no.
const std::string DISABLED = "shell 权限已被禁用";
const std::string REFUSED = "用户拒绝了 shell 权限";

// "never" refuses and "ask" asks whatever the risk; "always" lets an ordinary action through
// unasked but still asks for a high-risk one.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ApprovalPolicyTest,
    ::testing::Values(PolicyCase{"never", HighRisk::No, true, false, DISABLED},
                      PolicyCase{"never", HighRisk::Yes, true, false, DISABLED},
                      PolicyCase{"always", HighRisk::No, false, false, std::nullopt},
                      PolicyCase{"always", HighRisk::Yes, true, true, std::nullopt},
                      PolicyCase{"always", HighRisk::Yes, false, true, REFUSED},
                      PolicyCase{"ask", HighRisk::No, true, true, std::nullopt},
                      PolicyCase{"ask", HighRisk::No, false, true, REFUSED},
                      PolicyCase{"ask", HighRisk::Yes, true, true, std::nullopt},
                      PolicyCase{"ask", HighRisk::Yes, false, true, REFUSED},
                      // A policy text that is none of the three asks rather than allowing everything.
                      PolicyCase{"Always", HighRisk::No, false, true, REFUSED}));

// The policies differ between kinds and the callback always refuses, so a kind set to Always
// passes only if it reads its own policy and skips the question.
TEST(ApprovalKinds, EachKindReadsItsOwnPolicy) {
  ToolRuntime runtime{.workspace = "/",
                      .write_policy = Policy::Never,
                      .shell_policy = Policy::Always,
                      .approval_callback = [](const std::string&, const std::string&, HighRisk) { return false; },
                      .read_policy = Policy::Always,
                      .network_policy = Policy::Never,
                      .memory_policy = Policy::Always,
                      .computer_policy = Policy::Never};
  EXPECT_NO_THROW(runtime.approve("read", "d"));
  EXPECT_NO_THROW(runtime.approve("shell", "d"));
  EXPECT_NO_THROW(runtime.approve("memory", "d"));
  EXPECT_THROW(runtime.approve("write", "d"), core::ToolError);
  EXPECT_THROW(runtime.approve("network", "d"), core::ToolError);
  EXPECT_THROW(runtime.approve("computer", "d"), core::ToolError);
  // A kind outside the six is asked, and this callback refuses.
  try {
    runtime.approve("printer", "d");
    ADD_FAILURE() << "allowed";
  } catch (const core::ToolError& error) {
    EXPECT_STREQ(error.what(), "用户拒绝了 printer 权限");
  }
}

TEST(ApprovalCallbackForms, TwoArgumentCallableIsAskedWithKindAndDetail) {
  std::vector<std::string> seen;
  ToolRuntime runtime{
      .workspace = "/",
      .write_policy = Policy::Ask,
      .shell_policy = Policy::Always,
      .approval_callback = make_approval_callback([&](const std::string& kind, const std::string& detail) {
        seen.push_back(kind + "|" + detail);
        return kind == "shell";
      })};
  // The shell policy is Always, so only the high-risk flag makes this call reach the callback.
  EXPECT_NO_THROW(runtime.approve("shell", "rm x", HighRisk::Yes));
  EXPECT_THROW(runtime.approve("write", "创建文件 a.txt"), core::ToolError);
  EXPECT_EQ(seen, (std::vector<std::string>{"shell|rm x", "write|创建文件 a.txt"}));
}

TEST(ApprovalCallbackForms, ThreeArgumentCallableKeepsTheFlag) {
  // Starts as No, so the Yes expected below can only have come through the callback.
  HighRisk flag = HighRisk::No;
  ApprovalCallback callback = make_approval_callback([&](const std::string&, const std::string&, HighRisk high_risk) {
    flag = high_risk;
    return true;
  });
  ToolRuntime runtime{
      .workspace = "/", .write_policy = Policy::Ask, .shell_policy = Policy::Ask, .approval_callback = callback};
  runtime.approve("shell", "d", HighRisk::Yes);
  EXPECT_EQ(flag, HighRisk::Yes);
}

// With no callback, a question that would have to be asked counts as refused, while an ordinary
// command under Always still passes because it needs no question.
TEST(ApprovalCallbackForms, MissingCallbackRefuses) {
  ToolRuntime runtime{
      .workspace = "/", .write_policy = Policy::Ask, .shell_policy = Policy::Always, .approval_callback = nullptr};
  EXPECT_NO_THROW(runtime.approve("shell", "ls"));
  EXPECT_THROW(runtime.approve("shell", "rm x", HighRisk::Yes), core::ToolError);
  EXPECT_THROW(runtime.approve("write", "x"), core::ToolError);
}

}  // namespace
}  // namespace kivo::tools
