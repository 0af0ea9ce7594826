// The decisions of the Windows desktop window that need no Windows: which installed WebView2 runtime
// it loads (from registry-like entries and a planted folder tree), what it accepts from the page, the
// addresses it keeps or hands on, and the page-side object itself, run in Node.js against a stand-in
// of the view's messaging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "platform/windows/window/page_messages.hpp"
#include "platform/windows/window/webview_runtime.hpp"
#include "support/skip.hpp"
#include "support/subprocess.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
namespace runtime = kivo::platform::webview_runtime;
namespace page = kivo::platform::page_messages;
using namespace std::chrono_literals;

namespace {

// ---- The runtime ----

TEST(WebViewRuntime, VersionsAreFourNumbers) {
  struct Case {
    const char* text;
    std::optional<runtime::Version> expected;
  };
  const Case cases[] = {
      {"120.0.2210.91", runtime::Version{120, 0, 2210, 91}},
      {"0.0.0.0", runtime::Version{0, 0, 0, 0}},
      {"4294967295.1.2.3", runtime::Version{4294967295u, 1, 2, 3}},
      {"4294967296.1.2.3", std::nullopt},
      {"120.0.2210", std::nullopt},
      {"120.0.2210.91.7", std::nullopt},
      {"120.0.2210.91 beta", std::nullopt},
      {" 120.0.2210.91", std::nullopt},
      {"120..2210.91", std::nullopt},
      {"120.0.2210.", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"-1.0.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(runtime::parse_version(c.text), c.expected) << c.text;
  EXPECT_EQ(runtime::version_text({120, 0, 2210, 91}), "120.0.2210.91");
}

TEST(WebViewRuntime, CandidatesFollowTheRegistrationsAndTheSystemFolders) {
  const runtime::SystemFolders folders{"/x86", "/pf", "/local"};
  const fs::path below = fs::path("Microsoft") / "EdgeWebView" / "Application";
  const std::vector<runtime::Registration> registrations = {
      // Machine-wide: its folder, then its version below both program folders.
      {false, "/state/120.0.1.1", "120.0.1.1", ""},
      // Per user, with a folder of its own for the versions.
      {true, "", "121.0.1.1", "/mine/Application"},
      // Per user without one; a version that is not one names no folder.
      {true, "", "122.0.1.1", ""},
      {false, "", "0.0.0", ""},
  };
  const std::vector<runtime::Candidate> found = runtime::candidates(fs::path("/fixed"), registrations, folders);
  std::vector<std::string> seen;
  for (const runtime::Candidate& candidate : found)
    seen.push_back((candidate.fixed ? "fixed " : "") + candidate.folder.string());
  const std::vector<std::string> expected = {
      "fixed /fixed",
      "/state/120.0.1.1",
      (fs::path("/x86") / below / "120.0.1.1").string(),
      (fs::path("/pf") / below / "120.0.1.1").string(),
      "/mine/Application/121.0.1.1",
      (fs::path("/local") / below / "122.0.1.1").string(),
  };
  EXPECT_EQ(seen, expected);

  // A system folder that is not known names nothing.
  const std::vector<runtime::Candidate> without =
      runtime::candidates(std::nullopt, {{false, "", "120.0.1.1", ""}}, runtime::SystemFolders{"", "/pf", ""});
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0].folder, fs::path("/pf") / below / "120.0.1.1");
}

class PlantedRuntimes : public ::testing::Test {
 protected:
  // A runtime folder, with its client library when `complete`.
  fs::path plant(const std::string& name, bool complete = true) {
    const fs::path folder = temp_.path() / name;
    fs::create_directories(folder);
    if (complete) {
      fs::create_directories(runtime::client_library(folder).parent_path());
      std::ofstream(runtime::client_library(folder)) << "library";
    }
    return folder;
  }
  kivo::testing::TempFolder temp_;
};

TEST_F(PlantedRuntimes, TheHighestUsableInstalledVersionIsChosen) {
  const fs::path old_one = plant("110.0.1587.41");
  const fs::path newest = plant("120.0.2210.91");
  const fs::path incomplete = plant("130.0.1.1", false);
  const fs::path too_old = plant("86.0.615.99");
  const fs::path named_otherwise = plant("current");
  const auto choice = runtime::choose({{incomplete}, {old_one}, {too_old}, {newest}, {named_otherwise}, {old_one}});
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->runtime_folder, newest);
  EXPECT_EQ(choice->client_library, newest / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  EXPECT_EQ(choice->version, "120.0.2210.91");
  EXPECT_FALSE(choice->fixed);

  EXPECT_FALSE(runtime::choose({{incomplete}, {too_old}, {named_otherwise}}));
  EXPECT_FALSE(runtime::choose({{temp_.path() / "120.0.0.0"}}));  // nothing there
  EXPECT_FALSE(runtime::choose({}));
  const auto oldest_usable = runtime::choose({{plant("86.0.616.0")}});
  ASSERT_TRUE(oldest_usable);
  EXPECT_EQ(oldest_usable->version, "86.0.616.0");
}

TEST_F(PlantedRuntimes, AFixedFolderWinsWhenItHoldsARuntime) {
  const fs::path installed = plant("150.0.1.1");
  const fs::path fixed = plant("Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64");
  auto choice = runtime::choose({{fixed, true}, {installed}});
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->runtime_folder, fixed);
  EXPECT_TRUE(choice->fixed);
  EXPECT_EQ(choice->version, "120.0.2210.91");

  choice = runtime::choose({{plant("runtime"), true}, {installed}});
  ASSERT_TRUE(choice);
  EXPECT_TRUE(choice->fixed);
  EXPECT_EQ(choice->version, "");  // its name tells none

  // Without a runtime in it, the installed one is used.
  choice = runtime::choose({{plant("empty", false), true}, {installed}});
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->runtime_folder, installed);
}

// ---- The page's messages and addresses ----

TEST(PageMessages, OnlyWellFormedCallsAndTestResultsAreHeard) {
  auto call = page::parse(R"({"kivoDesktopCall": 7, "name": "toggle_maximize"})");
  ASSERT_TRUE(std::holds_alternative<page::Call>(call));
  EXPECT_EQ(std::get<page::Call>(call).id, 7);
  EXPECT_EQ(std::get<page::Call>(call).name, "toggle_maximize");

  auto result = page::parse(R"({"kivoDesktopTest": "{\"title\":\"Kivo\"}"})");
  ASSERT_TRUE(std::holds_alternative<page::TestResult>(result));
  EXPECT_EQ(std::get<page::TestResult>(result).json, R"({"title":"Kivo"})");

  const std::string long_name(65, 'a');
  const std::string oversized =
      R"({"kivoDesktopCall": 1, "name": "close", "pad": ")" + std::string(1 << 20, 'x') + "\"}";
  const std::vector<std::string> ignored = {
      "",
      "not json",
      R"("close")",
      "[1, \"close\"]",
      R"({"name": "close"})",
      R"({"kivoDesktopCall": "1", "name": "close"})",
      R"({"kivoDesktopCall": 1.5, "name": "close"})",
      R"({"kivoDesktopCall": 1, "name": ""})",
      R"({"kivoDesktopCall": 1, "name": 3})",
      R"({"kivoDesktopCall": 1, "name": ")" + long_name + "\"}",
      R"({"kivoDesktopTest": 2})",
      oversized,
  };
  for (const std::string& message : ignored) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(page::parse(message))) << message.substr(0, 80);
  }
}

TEST(PageMessages, AnswersNameTheirCall) {
  EXPECT_EQ(kivo::core::Json::parse(page::answer(3, true)),
            kivo::core::Json::parse(R"({"kivoDesktopAnswer": 3, "result": true})"));
  EXPECT_EQ(kivo::core::Json::parse(page::refusal(4, "unknown \"operation\"")),
            kivo::core::Json::parse(R"({"kivoDesktopAnswer": 4, "error": "unknown \"operation\""})"));
}

TEST(PageMessages, TheWindowKeepsItsOwnPagesAndHandsWebAddressesOn) {
  const std::string origin = "http://127.0.0.1:5000";
  struct Case {
    const char* url;
    std::string origin;
    bool own;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000", origin, true},
      {"http://127.0.0.1:5000/", origin, true},
      {"http://127.0.0.1:5000/#/settings", origin, true},
      {"http://127.0.0.1:5000?x=1", origin, true},
      {"http://127.0.0.1:50001/", origin, false},
      {"http://127.0.0.1:5000.example.com/", origin, false},
      {"http://127.0.0.1:5000@example.com/", origin, false},
      {"https://127.0.0.1:5000/", origin, false},
      {"http://localhost:5000/", origin, false},
      {"", origin, false},
      {"http://127.0.0.1:5000/", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(page::is_own_page(c.url, c.origin), c.own) << c.url << " of " << c.origin;

  EXPECT_EQ(page::origin_of("http://127.0.0.1:5000/index.html"), origin);
  EXPECT_EQ(page::origin_of("http://127.0.0.1:5000?x"), origin);
  EXPECT_EQ(page::origin_of("http://127.0.0.1:5000"), origin);

  for (const char* url : {"http://example.com/", "https://example.com/a", "mailto:someone@example.com"}) {
    EXPECT_TRUE(page::opens_in_browser(url)) << url;
  }
  for (const char* url : {"javascript:alert(1)", "file:///C:/Windows/", "about:blank", "ms-settings:", ""}) {
    EXPECT_FALSE(page::opens_in_browser(url)) << url;
  }
}

TEST(PageMessages, ColoursAreHashAndSixHexDigits) {
  EXPECT_EQ(page::parse_colour("#f4f8f6"), (std::array<uint8_t, 3>{0xf4, 0xf8, 0xf6}));
  EXPECT_EQ(page::parse_colour("#F4F8F6"), (std::array<uint8_t, 3>{0xf4, 0xf8, 0xf6}));
  for (const char* text : {"f4f8f6", "#f4f8f", "#f4f8f60", "#g4f8f6", "", "#"}) {
    EXPECT_FALSE(page::parse_colour(text)) << text;
  }
}

// ---- The page-side object, run ----

std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "";
  size_t start = 0;
  while (start <= paths.size()) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    const fs::path candidate = fs::path(paths.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// Runs a script as the view would, in a stand-in of its window: `window.chrome.webview` records what
// the script posts and lets the harness post answers back. Prints one JSON line of what it saw.
const char* const HARNESS = R"js(
const fs = require('fs');
const [script, origin, frame, steps] = process.argv.slice(2);
const posted = [];
const listeners = [];
const events = [];
const webview = {
  postMessage: (message) => posted.push(JSON.parse(JSON.stringify(message))),
  addEventListener: (type, listener) => { if (type === 'message') listeners.push(listener); },
};
const window = { chrome: { webview }, dispatchEvent: (event) => events.push(event.type) };
window.top = frame === 'frame' ? {} : window;
const document = { addEventListener: () => {} };
const location = { origin };
class Event { constructor(type) { this.type = type; } }
const answer = (data) => listeners.forEach((listener) => listener({ data }));
new Function('window', 'document', 'location', 'Event', fs.readFileSync(script, 'utf8'))(
    window, document, location, Event);
(async () => {
  const seen = { object: typeof window.kivoDesktop, events };
  if (steps === 'calls' && window.kivoDesktop) {
    seen.members = Object.keys(window.kivoDesktop).sort();
    seen.frozen = Object.isFrozen(window.kivoDesktop);
    const first = window.kivoDesktop.toggle_maximize();
    const second = window.kivoDesktop.close();
    seen.posted = posted.slice();
    // Answers in another order, one for no call, one refused.
    answer({ kivoDesktopAnswer: 99, result: false });
    answer('not an answer');
    answer({ kivoDesktopAnswer: posted[1].kivoDesktopCall, error: 'unknown operation' });
    answer({ kivoDesktopAnswer: posted[0].kivoDesktopCall, result: true });
    seen.first = await first;
    seen.second = await second.then(() => 'resolved', (error) => 'rejected: ' + error.message);
  }
  if (steps === 'test') {
    await new Promise((resolve) => setTimeout(resolve, 50));
    seen.posted = posted.slice();
  }
  console.log(JSON.stringify(seen));
})();
)js";

class PageObject : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = on_path("node");
    if (node_.empty()) KIVO_SKIP_OR_FAIL("node is not installed");
    std::ofstream(temp_ / "harness.js") << HARNESS;
  }
  kivo::core::Json run(const std::string& script, const std::string& origin, const std::string& frame,
                       const std::string& steps) {
    std::ofstream(temp_ / "script.js") << script;
    kivo::testing::Subprocess node(
        {node_, (temp_ / "harness.js").string(), (temp_ / "script.js").string(), origin, frame, steps});
    const std::optional<int> code = node.wait(20s);
    EXPECT_EQ(code, 0) << node.stderr_text();
    return kivo::core::Json::parse(node.stdout_text(), nullptr, false);
  }
  std::string node_;
  kivo::testing::TempFolder temp_;
};

const char* const ORIGIN = "http://127.0.0.1:5000";

TEST_F(PageObject, CallsPostTheirNameAndSettleWithTheirOwnAnswer) {
  const std::string script = page::bridge_script({"close", "minimize", "toggle_maximize"}, ORIGIN, true);
  const kivo::core::Json seen = run(script, ORIGIN, "top", "calls");
  EXPECT_EQ(seen["object"], "object");
  EXPECT_EQ(seen["events"], kivo::core::Json::parse(R"(["kivo-desktop-ready"])"));
  EXPECT_EQ(seen["members"], kivo::core::Json::parse(R"(["close", "minimize", "start_drag", "toggle_maximize"])"));
  EXPECT_EQ(seen["frozen"], true);
  ASSERT_EQ(seen["posted"].size(), 2u);
  EXPECT_EQ(seen["posted"][0]["name"], "toggle_maximize");
  EXPECT_EQ(seen["posted"][1]["name"], "close");
  EXPECT_NE(seen["posted"][0]["kivoDesktopCall"], seen["posted"][1]["kivoDesktopCall"]);
  EXPECT_EQ(seen["first"], true);
  EXPECT_EQ(seen["second"], "rejected: unknown operation");

  // What the object posts is what the window hears as a call.
  const auto call = page::parse(seen["posted"][0].dump());
  ASSERT_TRUE(std::holds_alternative<page::Call>(call));
  EXPECT_EQ(std::get<page::Call>(call).name, "toggle_maximize");
}

TEST_F(PageObject, OtherPagesAndFramesGetNoObject) {
  const std::string script = page::bridge_script({"close"}, ORIGIN, true);
  for (const auto& [origin, frame] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:5001", "top"}, {"https://example.com", "top"}, {ORIGIN, "frame"}}) {
    const kivo::core::Json seen = run(script, origin, frame, "look");
    EXPECT_EQ(seen["object"], "undefined") << origin << " " << frame;
    EXPECT_TRUE(seen["events"].empty()) << origin << " " << frame;
  }
  // An origin with a quote stays one string in the script.
  const kivo::core::Json seen =
      run(page::bridge_script({"close"}, "http://a'\"b", true), "http://a'\"b", "top", "look");
  EXPECT_EQ(seen["object"], "object");
}

TEST_F(PageObject, TheTestScriptPostsItsResultOrItsError) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"return { title: 'Kivo', count: 1 + 1 };", R"({"title":"Kivo","count":2})"},
      {"await null;", "null"},
      {"throw new Error('no page');", R"({"script_error":"no page"})"},
  };
  for (const Case& c : cases) {
    const kivo::core::Json seen = run(page::test_script(c.body), ORIGIN, "top", "test");
    ASSERT_EQ(seen["posted"].size(), 1u) << c.body;
    const auto result = page::parse(seen["posted"][0].dump());
    ASSERT_TRUE(std::holds_alternative<page::TestResult>(result)) << c.body;
    EXPECT_EQ(std::get<page::TestResult>(result).json, c.expected) << c.body;
  }
}

}  // namespace
