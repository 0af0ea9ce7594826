/*
 * Runs the desktop and browser tools through a tool registry over a fake backend that records
 * calls instead of touching a real desktop. The tests follow a call from its arguments through the
 * permission question to the backend, and check what the user was shown, what reached the backend
 * and in which order. They also pin how a failure surfaces: some are JSON results with ok set to
 * false, others are exceptions that end the run. Questions and recorded calls pile up within a
 * test, so steps that count them clear them first. The last test swaps in the program's own
 * registry.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "support/skip.hpp"
#include "tools/computer_tools.hpp"
#include "tools/fake_computer_backend.hpp"
#include "tools/tool_registry.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using platform::KeyboardInput;

// In the expected key events a flag of 0 is a press and UP is a release.
constexpr uint32_t UP = platform::KEYEVENTF_KEYUP_FLAG;

// Gives each test a fresh fake backend and a registry whose tools work on it. Tests steer the
// tools by changing backend_, runtime_ and answer_ after SetUp, so the tools must read these at
// call time.
class ComputerToolsTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    register_computer_tools(registry_, backend_);
    // The runtime keeps only a pointer, so the registry has to live as long as the calls; as a
    // fixture member it does.
    runtime_.tools = &registry_;
  }

  // A ComputerError is not a tool result: it leaves `execute` and ends the run.
  std::string computer_error(std::string_view tool, const Json& arguments) {
    try {
      const Json result = call(tool, arguments);
      // ADD_FAILURE records the failure without leaving the function, so the helper goes on to
      // return an empty string and the caller's comparison fails as well.
      ADD_FAILURE() << "no failure: " << result.dump();
    } catch (const core::ComputerError& error) {
      return error.what();
    }
    return {};
  }

  // Declared before registry_ and so destroyed after it, since the registered tools work on this
  // object.
  FakeComputerBackend backend_;
  ToolRegistry registry_;
};

// --- computer_hotkey ------------------------------------------------------------------------------

struct HotkeyCase {
  // The names as a model might send them, with stray capitals and blanks.
  std::vector<std::string> keys;
  std::string detail;
  bool high_risk;
  // Pairs of virtual-key code and flags, in the exact order in which the backend must receive
  // them.
  std::vector<std::pair<uint8_t, uint32_t>> events;
};

// Traces each combination from raw names to key events. {"Ctrl", " WIN ", "r"} is trimmed and put
// in lower case, shown as "ctrl + win + r", pressed as 0x11, 0x5B, 0x52 and released as 0x52,
// 0x5B, 0x11. The reverse release keeps the modifiers down until the keys they modify are up.
TEST_F(ComputerToolsTest, HotkeysAreNormalisedJudgedAndPressedInOrderThenReleasedInReverse) {
  // The risk depends on the combination and not just on single keys: alt with f4 is high-risk,
  // while f4 alone and alt with tab are not.
  const std::vector<HotkeyCase> cases = {
      {{"Ctrl", " WIN ", "r"},
       "发送组合键：ctrl + win + r",
       true,
       {{0x11, 0}, {0x5B, 0}, {0x52, 0}, {0x52, UP}, {0x5B, UP}, {0x11, UP}}},
      {{"alt", "F4"}, "发送组合键：alt + f4", true, {{0x12, 0}, {0x73, 0}, {0x73, UP}, {0x12, UP}}},
      {{"alt", "tab"}, "发送组合键：alt + tab", false, {{0x12, 0}, {0x09, 0}, {0x09, UP}, {0x12, UP}}},
      {{"f4"}, "发送组合键：f4", false, {{0x73, 0}, {0x73, UP}}},
      {{"ctrl", "shift", "DELETE"},
       "发送组合键：ctrl + shift + delete",
       true,
       {{0x11, 0}, {0x10, 0}, {0x2E, 0}, {0x2E, UP}, {0x10, UP}, {0x11, UP}}},
      {{"shift", "7", "Z"},
       "发送组合键：shift + 7 + z",
       false,
       {{0x10, 0}, {0x37, 0}, {0x5A, 0}, {0x5A, UP}, {0x37, UP}, {0x10, UP}}},
      {{"escape", "enter", "space", "backspace", "up", "down", "left", "right"},
       "发送组合键：escape + enter + space + backspace + up + down + left + right",
       false,
       {{0x1B, 0},
        {0x0D, 0},
        {0x20, 0},
        {0x08, 0},
        {0x26, 0},
        {0x28, 0},
        {0x25, 0},
        {0x27, 0},
        {0x27, UP},
        {0x25, UP},
        {0x28, UP},
        {0x26, UP},
        {0x08, UP},
        {0x20, UP},
        {0x0D, UP},
        {0x1B, UP}}},
  };
  for (const HotkeyCase& c : cases) {
    // Without clearing, the second case would already find two questions and the first case's key
    // events.
    questions_.clear();
    backend_.key_events.clear();
    std::vector<std::string> normalized;
    // The expected result uses normalize_key itself, so it would not notice a change there. The
    // detail texts in the table spell the names out and do.
    for (const std::string& key : c.keys) normalized.push_back(normalize_key(key));
    const Json result = call("computer_hotkey", {{"keys", c.keys}});
    EXPECT_EQ(result, (Json{{"ok", true}, {"keys", normalized}})) << c.detail;
    // An ASSERT, because the next lines index the first question.
    ASSERT_EQ(questions_.size(), 1u) << c.detail;
    EXPECT_EQ(questions_[0].kind, "computer");
    EXPECT_EQ(questions_[0].detail, c.detail);
    EXPECT_EQ(questions_[0].high_risk, c.high_risk) << c.detail;
    EXPECT_EQ(backend_.key_events, c.events) << c.detail;
  }
}

// Under Always an ordinary combination goes through silently, but a high-risk one still raises a
// question. The policy alone must not let it pass.
TEST_F(ComputerToolsTest, AHighRiskHotkeyIsAskedEvenUnderAlways) {
  runtime_.computer_policy = Policy::Always;
  EXPECT_TRUE(call("computer_hotkey", {{"keys", {"alt", "tab"}}})["ok"]);
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(call("computer_hotkey", {{"keys", {"win", "r"}}})["ok"]);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].high_risk);
}

TEST_F(ComputerToolsTest, NineKeysAreAllShownAndJudgedButOnlyEightPressed) {
  // The ninth key alone makes the combination high-risk, though it is never pressed.
  const std::vector<std::string> keys = {"a", "b", "c", "d", "e", "f", "g", "h", "delete"};
  const Json result = call("computer_hotkey", {{"keys", keys}});
  // The result lists the pressed keys only, so the caller can tell that the ninth was left out,
  // whereas the question below shows all nine.
  EXPECT_EQ(result["keys"], Json({"a", "b", "c", "d", "e", "f", "g", "h"}));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].detail, "发送组合键：a + b + c + d + e + f + g + h + delete");
  EXPECT_TRUE(questions_[0].high_risk);
  // Eight presses and eight releases. Indexes 0 to 7 are the presses and 8 to 15 the releases, so
  // h, pressed last at 7, is released first at 8.
  ASSERT_EQ(backend_.key_events.size(), 16u);
  EXPECT_EQ(backend_.key_events[7], (std::pair<uint8_t, uint32_t>{'H', 0}));
  EXPECT_EQ(backend_.key_events[8], (std::pair<uint8_t, uint32_t>{'H', UP}));
}

// All keys to be pressed must be resolved before the first one goes down. Otherwise ctrl would
// already be held when the second name fails, and nothing would release it.
TEST_F(ComputerToolsTest, AnUnsupportedKeyPressesNothing) {
  // The bad names cover a key that has no entry, two letters, an empty name, a letter outside
  // ASCII and a function key past f12.
  for (const std::vector<std::string>& keys : std::vector<std::vector<std::string>>{
           {"ctrl", "PageUp"}, {"ctrl", "ab"}, {"ctrl", ""}, {"ctrl", "é"}, {"f13"}}) {
    backend_.key_events.clear();
    // The message quotes the normalised name, so "PageUp" is reported as "pageup".
    const std::string expected = "不支持的按键：" + normalize_key(keys.back());
    EXPECT_EQ(computer_error("computer_hotkey", {{"keys", keys}}), expected);
    EXPECT_TRUE(backend_.key_events.empty()) << expected;
  }
  // A key beyond the eighth is never pressed, so it is never looked up either.
  EXPECT_TRUE(call("computer_hotkey", {{"keys", {"a", "b", "c", "d", "e", "f", "g", "h", "pageup"}}})["ok"]);
}

// Malformed arguments are answered with a result the model can react to, unlike an unsupported
// key, which throws.
TEST_F(ComputerToolsTest, HotkeyArgumentsOfTheWrongShapeAreToolResults) {
  EXPECT_EQ(call("computer_hotkey", {{"keys", Json::array()}}), (Json{{"ok", false}, {"error", "组合键不能为空"}}));
  // A boolean is not taken for a key name. The test fixes just the prefix and leaves the rest of
  // the message open.
  EXPECT_TRUE(core::text::starts_with(call("computer_hotkey", {{"keys", {"ctrl", true}}})["error"].get<std::string>(),
                                      "参数无效："));
  // Both calls failed while the arguments were read, before the user was bothered.
  EXPECT_TRUE(questions_.empty());
  // A digit given as a number is that digit's key.
  EXPECT_EQ(call("computer_hotkey", {{"keys", {"ctrl", 7}}})["keys"], Json({"ctrl", "7"}));
  EXPECT_EQ(backend_.key_events.front(), (std::pair<uint8_t, uint32_t>{0x11, 0}));
  // 0x37 is the code of the digit key; the number 7 must not be taken for a key code itself.
  EXPECT_EQ(backend_.key_events[1], (std::pair<uint8_t, uint32_t>{0x37, 0}));
}

TEST(KeyCodes, TableMatchesTheWindowsVirtualKeys) {
  // Letters and digits alone would make 36 entries, so they cannot all be in this table; key_code
  // has to answer for them in another way.
  EXPECT_EQ(KEY_CODES.size(), 26u);
  // The function keys have consecutive codes: f1 is 0x70, f4 is 0x73 and f12 is 0x7B.
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(key_code("f" + std::to_string(n)), 0x70 + n - 1) << n;
  // For letters and digits the virtual-key code equals the ASCII value of the capital letter or
  // the digit.
  EXPECT_EQ(key_code("a"), 0x41);
  EXPECT_EQ(key_code("z"), 0x5A);
  EXPECT_EQ(key_code("0"), 0x30);
  EXPECT_EQ(key_code("9"), 0x39);
  // Only normalised (lower-case) names are looked up; the tools normalise first.
  EXPECT_EQ(key_code("Ctrl"), std::nullopt);
  // Unlike a name such as "Ctrl", a single letter gives its code in either case.
  EXPECT_EQ(key_code("A"), 0x41);
}

// --- computer_type ---------------------------------------------------------------------------------

TEST_F(ComputerToolsTest, TypingSendsAUnicodeKeyDownAndUpPerUtf16Unit) {
  // The count is in characters, the events are in UTF-16 units. The emoji U+1F600 needs the
  // surrogates 0xD83D and 0xDE00, so three characters make four units and, with a press and a
  // release each, eight records.
  const Json result = call("computer_type", {{"text", "a中😀"}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"characters", 3}}));
  constexpr uint32_t UNICODE_KEY = platform::KEYEVENTF_UNICODE_FLAG;
  // With the Unicode flag the virtual key stays 0 and the second field carries the UTF-16 unit.
  // The literal 0x0006 is the Unicode flag 0x0004 combined with the key-up flag 0x0002, the same
  // value as UNICODE_KEY | UP. Each surrogate is pressed and released before the next one.
  const std::vector<KeyboardInput> expected = {
      {0, 'a', UNICODE_KEY, 0, 0},         {0, 'a', UNICODE_KEY | UP, 0, 0}, {0, 0x4E2D, UNICODE_KEY, 0, 0},
      {0, 0x4E2D, UNICODE_KEY | UP, 0, 0}, {0, 0xD83D, UNICODE_KEY, 0, 0},   {0, 0xD83D, 0x0006, 0, 0},
      {0, 0xDE00, UNICODE_KEY, 0, 0},      {0, 0xDE00, 0x0006, 0, 0},
  };
  EXPECT_EQ(backend_.sent_records, expected);
  // All records go in one call.
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"send_input 8"});
}

TEST_F(ComputerToolsTest, OneEmojiIsFourEventsAndOneCharacter) {
  EXPECT_EQ(call("computer_type", {{"text", "😀"}})["characters"], 1);
  // Two surrogates, each with a press and a release.
  EXPECT_EQ(backend_.sent_records.size(), 4u);
}

TEST_F(ComputerToolsTest, TheApprovalPreviewsTheFirst200Characters) {
  // Exactly at the limit, the text is shown whole and gets no ellipsis.
  const std::string exact(200, 'x');
  call("computer_type", {{"text", exact}});
  // 250 characters, with the three-byte character 中 as the 200th. A cut counted in bytes would
  // split it; the preview must end right after it.
  const std::string longer = std::string(199, 'x') + "中" + std::string(50, 'y');
  call("computer_type", {{"text", longer}});
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0].detail, "向当前窗口输入文字：\n" + exact);
  EXPECT_EQ(questions_[1].detail, "向当前窗口输入文字：\n" + std::string(199, 'x') + "中…");
  EXPECT_FALSE(questions_[1].high_risk);
}

TEST_F(ComputerToolsTest, TypingLimitsAndIncompleteInput) {
  // 20,000 characters are typed; one more is refused before anything is sent. Characters, not bytes.
  std::string limit;
  // These 20,000 characters take 60,000 bytes in UTF-8, so a limit measured in bytes would refuse
  // them.
  for (int i = 0; i < 20000; ++i) limit += "字";
  EXPECT_EQ(call("computer_type", {{"text", limit}})["characters"], 20000);
  backend_.calls.clear();
  EXPECT_EQ(computer_error("computer_type", {{"text", limit + "x"}}), "单次输入不能超过 20000 个字符");
  EXPECT_TRUE(backend_.calls.empty());

  // "ab" needs four records, and the fake now reports that three were inserted. Partly typed text
  // must be an error, not a success with a smaller count.
  backend_.inserted_events = 3;
  EXPECT_EQ(computer_error("computer_type", {{"text", "ab"}}), "Windows 未能完成全部文字输入");

  backend_.calls.clear();
  // Empty text succeeds although the fake still reports 3 inserted events, because with nothing to
  // send the backend is not called.
  EXPECT_EQ(call("computer_type", {{"text", ""}}), (Json{{"ok", true}, {"characters", 0}}));
  EXPECT_TRUE(backend_.calls.empty());
}

// --- computer_click --------------------------------------------------------------------------------

TEST_F(ComputerToolsTest, ClicksInsideThePrimaryScreen) {
  // On the 1920 by 1080 screen the valid columns run from 0 to 1919, so this is the last pixel of
  // the top row.
  const Json result = call("computer_click", {{"x", 1919}, {"y", 0}, {"button", "right"}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"x", 1919}, {"y", 0}, {"button", "right"}}));
  // The screen size is read before the pointer moves, and the pointer is in place before the
  // button goes down.
  EXPECT_EQ(backend_.calls, (std::vector<std::string>{"primary_screen_size", "set_cursor_position 1919 0",
                                                      "mouse_event", "mouse_event"}));
  // Right button down, then up. A left click uses 0x0002 and 0x0004, as checked below.
  EXPECT_EQ(backend_.mouse_events, (std::vector<uint32_t>{0x0008, 0x0010}));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].detail, "在屏幕坐标 (1919, 0) 点击 right 键");

  backend_.mouse_events.clear();
  // Whole numbers are read from numbers cut toward zero and from texts holding them; left by default.
  EXPECT_EQ(call("computer_click", {{"x", 10.9}, {"y", "1079"}}),
            (Json{{"ok", true}, {"x", 10}, {"y", 1079}, {"button", "left"}}));
  EXPECT_EQ(backend_.mouse_events, (std::vector<uint32_t>{0x0002, 0x0004}));
}

// The coordinates and the button are judged after the approval but before any mouse event, and a
// bad value ends the call with an exception.
TEST_F(ComputerToolsTest, ClicksOutsideTheScreenOrWithAnotherButtonFail) {
  struct Case {
    Json arguments;
    std::string error;
  };
  // The first four cases lie one pixel beyond each edge. 4294967396 is 2^32 + 100, so cutting it
  // to 32 bits would give 100, a column on the screen. "Left" fails because button names, unlike
  // hotkey names, are not put in lower case.
  const std::vector<Case> cases = {
      {{{"x", 1920}, {"y", 5}}, "点击坐标超出了主屏幕"},
      {{{"x", 5}, {"y", 1080}}, "点击坐标超出了主屏幕"},
      {{{"x", -1}, {"y", 5}}, "点击坐标超出了主屏幕"},
      {{{"x", 5}, {"y", -1}}, "点击坐标超出了主屏幕"},
      // Far beyond an int: must not wrap around into the screen.
      {{{"x", 4294967396LL}, {"y", 5}}, "点击坐标超出了主屏幕"},
      {{{"x", 5}, {"y", 5}, {"button", "Left"}}, "鼠标按键只支持 left 或 right"},
      {{{"x", 5}, {"y", 5}, {"button", "middle"}}, "鼠标按键只支持 left 或 right"},
      // The coordinates are checked first.
      {{{"x", 1920}, {"y", 5}, {"button", "middle"}}, "点击坐标超出了主屏幕"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(computer_error("computer_click", c.arguments), c.error) << c.arguments.dump();
  }
  EXPECT_TRUE(backend_.mouse_events.empty());
  // The question was asked with the values as given, though neither the column nor the button is
  // acceptable.
  EXPECT_EQ(questions_.back().detail, "在屏幕坐标 (1920, 5) 点击 middle 键");
}

TEST_F(ComputerToolsTest, ACoordinateThatIsNoNumberEndsTheRun) {
  // This is InvalidInput, not ComputerError: the text cannot be read as a number at all. It is
  // thrown before the question, which would have to show the coordinate.
  EXPECT_THROW(call("computer_click", {{"x", "left edge"}, {"y", 5}}), core::InvalidInput);
  EXPECT_TRUE(questions_.empty());
}

// --- list_windows and focus_window ---------------------------------------------------------------

TEST_F(ComputerToolsTest, WindowTitlesAreTrimmedCutAndEmptyOnesSkipped) {
  std::string long_title;
  for (int i = 0; i < 310; ++i) long_title += "题";
  // Window 102 has a title of blanks only, including an ideographic space, so it must vanish from
  // the list. The 310 characters of 103 are cut to 300, and the remaining windows keep their
  // order.
  backend_.windows = {{101, "  无标题 - Notepad \t"}, {102, " \u3000 "}, {103, long_title}, {104, "Kivo"}};
  const Json result = call("list_windows", Json::object());
  EXPECT_EQ(result, (Json{{"ok", true},
                          {"items",
                           {{{"handle", 101}, {"title", "无标题 - Notepad"}},
                            {{"handle", 103}, {"title", core::text::cut(long_title, 300)}},
                            {{"handle", 104}, {"title", "Kivo"}}}}}));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].kind, "computer");
  EXPECT_EQ(questions_[0].detail, "读取当前桌面的可见窗口标题");
}

TEST_F(ComputerToolsTest, AtMost200WindowsAreListedAndSearched) {
  // Handles 1000 to 1249, followed by 9999 as the 251st window.
  for (int i = 0; i < 250; ++i) backend_.windows.push_back({1000 + i, "窗口 " + std::to_string(i)});
  backend_.windows.push_back({9999, "Hidden Target"});
  EXPECT_EQ(call("list_windows", Json::object())["items"].size(), 200u);
  // The window exists but lies past the first 200, so the search does not see it. Listing and
  // focusing share the same limit.
  EXPECT_EQ(computer_error("focus_window", {{"title_contains", "hidden target"}}), "没有找到匹配的窗口");
  // Counting from 0, number 199 is the 200th window and the last one that can be found.
  EXPECT_EQ(call("focus_window", {{"title_contains", "窗口 199"}})["window"]["handle"], 1199);
}

TEST_F(ComputerToolsTest, FocusFindsTheFirstMatchIgnoringCaseThenRestoresRaisesAndWaits) {
  backend_.windows = {{7, "Kivo"}, {8, "无标题 - Notepad"}, {9, "notes - Notepad"}};
  // The blanks around the search text are ignored. Windows 8 and 9 both match, and the first one
  // listed wins.
  const Json result = call("focus_window", {{"title_contains", " NOTEPAD "}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"window", {{"handle", 8}, {"title", "无标题 - Notepad"}}}}));
  // The window is restored first (9 is SW_RESTORE), then brought to the front, and the pause comes
  // last so that the switch can take effect before the call returns.
  EXPECT_EQ(backend_.calls,
            (std::vector<std::string>{"enumerate_windows", "show_window 8 9", "set_foreground_window 8", "pause 150"}));
  ASSERT_EQ(questions_.size(), 1u);
  // The user sees the search text exactly as given, blanks included.
  EXPECT_EQ(questions_[0].detail, "切换到窗口： NOTEPAD ");
  // Full case folding: "STRASSE" matches "Straße".
  backend_.windows = {{5, "Straße – Karte"}};
  // Folding turns ß into ss, which simple lower-casing would not do.
  EXPECT_EQ(call("focus_window", {{"title_contains", "STRASSE"}})["window"]["handle"], 5);
}

TEST_F(ComputerToolsTest, FocusFailures) {
  backend_.windows = {{8, "Notepad"}};
  // After trimming nothing is left to search for, and an empty text would be contained in any
  // title. It is refused before the windows are even listed.
  EXPECT_EQ(computer_error("focus_window", {{"title_contains", " \t "}}), "窗口标题不能为空");
  EXPECT_TRUE(backend_.calls.empty());
  EXPECT_EQ(computer_error("focus_window", {{"title_contains", "Word"}}), "没有找到匹配的窗口");
  backend_.calls.clear();
  backend_.allow_foreground = false;
  EXPECT_EQ(computer_error("focus_window", {{"title_contains", "note"}}),
            "Windows 阻止了窗口切换，请先手动点一下目标窗口");
  // A refused switch is the last backend call: there is no pause after it.
  EXPECT_EQ(backend_.calls.back(), "set_foreground_window 8");
}

// --- computer_screenshot ---------------------------------------------------------------------------

TEST_F(ComputerToolsTest, TheDefaultScreenshotGoesIntoTheWorkspaceAndReplacesTheLastOne) {
  // With no path given, the capture goes to a fixed file in the workspace, and the question names
  // it by its relative path.
  const Json first = call("computer_screenshot", Json::object());
  const fs::path saved = workspace_ / ".kivo" / "screenshots" / "latest.png";
  EXPECT_EQ(first, (Json{{"ok", true},
                         {"path", platform::files::utf8_path(saved)},
                         {"width", 1920},
                         {"height", 1080},
                         {"bytes", backend_.png_bytes.size()}}));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].detail, "截取桌面并保存到 .kivo/screenshots/latest.png");

  backend_.png_bytes = "second";
  backend_.screen = {800, 600};
  // A null path counts as no path. The new capture, 6 bytes long, must replace the old content
  // rather than be stored beside it.
  const Json second = call("computer_screenshot", {{"path", nullptr}});
  EXPECT_EQ(second["bytes"], 6);
  EXPECT_EQ(second["width"], 800);
  EXPECT_EQ(read_bytes(saved), "second");
  // No version of the old capture is taken and no write permission is asked.
  EXPECT_EQ(questions_.size(), 2u);
  // Saving the picture falls under the computer permission, so each call raises that one question
  // and no other.
  EXPECT_EQ(questions_[1].kind, "computer");
}

TEST_F(ComputerToolsTest, ScreenshotPathsMustEndInPngAndMayLieOutsideTheWorkspace) {
  // The last name consists of the ending alone, with nothing before the dot, and is refused like
  // the others.
  for (const char* path : {"shot.jpg", "shot", "shot.png.txt", "folder/.png"}) {
    EXPECT_EQ(call("computer_screenshot", {{"path", path}}),
              (Json{{"ok", false}, {"error", "桌面截图路径必须以 .png 结尾"}}))
        << path;
  }
  // The ending is checked before the user is asked and before anything is captured.
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(backend_.calls.empty());

  // The path is resolved against the workspace, so it ends up beside it, and the ending is
  // accepted in capitals. For such a path the question shows the full resolved location.
  const Json outside = call("computer_screenshot", {{"path", "../captures/Desk.PNG"}});
  const fs::path target = root_ / "captures" / "Desk.PNG";
  EXPECT_EQ(outside["path"], platform::files::utf8_path(target));
  EXPECT_TRUE(fs::is_regular_file(target));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].detail, "截取桌面并保存到 " + platform::files::utf8_path(target));
  EXPECT_FALSE(questions_[0].high_risk);
}

TEST_F(ComputerToolsTest, ARefusedScreenshotCapturesNothing) {
  answer_ = false;
  EXPECT_EQ(call("computer_screenshot", Json::object()), (Json{{"ok", false}, {"error", "用户拒绝了 computer 权限"}}));
  EXPECT_TRUE(backend_.calls.empty());
  // Even the folder for the picture must wait for the approval.
  EXPECT_FALSE(fs::exists(workspace_ / ".kivo"));
}

TEST_F(ComputerToolsTest, AFolderThatCannotBeCreatedIsAToolResult) {
  // A file occupies the name the folder would need, so creating the folder has to fail.
  put("blocker", "a file, not a folder");
  const Json result = call("computer_screenshot", {{"path", "blocker/shot.png"}});
  EXPECT_EQ(result["ok"], false);
  // The folder is prepared before the screen is captured, so a failure there leaves the backend
  // untouched.
  EXPECT_TRUE(backend_.calls.empty());
}

// --- browser_open ----------------------------------------------------------------------------------

class BrowserOpenTest : public ComputerToolsTest {
 protected:
  // An installed browser below a fake system folder.
  fs::path install(const std::string& variable, const std::string& relative) {
    // Each variable gets its own folder, which the tool finds through the fake environment and not
    // through the machine's. Calling this twice with one variable adds a second browser to the
    // same folder.
    const fs::path folder = root_ / "system" / variable;
    write_bytes(folder / relative, "MZ");
    backend_.environment[variable] = folder;
    return folder / relative;
  }
};

TEST_F(BrowserOpenTest, AsksNetworkThenComputerAndOnlyOpensHttpAddresses) {
  runtime_.browser_mode = "existing";
  // The address is judged after both questions, so the user sees even an address that is then
  // refused.
  EXPECT_EQ(computer_error("browser_open", {{"url", "file:///C:/x"}}), "浏览器只能打开 HTTP 或 HTTPS 地址");
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0].kind, "network");
  EXPECT_EQ(questions_[0].detail, "浏览器访问：file:///C:/x");
  EXPECT_EQ(questions_[1].kind, "computer");
  EXPECT_EQ(questions_[1].detail, "使用 existing 浏览器打开：file:///C:/x");
  // The scheme has to match in full and stand at the very start: a leading blank is not trimmed,
  // and "httpx" is not accepted for beginning with "http".
  for (const char* url : {"javascript:alert(1)", "ftp://example.com", "example.com", " http://example.com",
                          "httpx://example.com", "://x"}) {
    EXPECT_EQ(computer_error("browser_open", {{"url", url}}), "浏览器只能打开 HTTP 或 HTTPS 地址") << url;
  }
  EXPECT_TRUE(backend_.calls.empty());
}

TEST_F(BrowserOpenTest, ExistingModeUsesTheDefaultBrowser) {
  runtime_.browser_mode = "existing";
  // The scheme is compared without regard to case, yet the address is passed on and reported
  // unchanged, capitals and Chinese letters included.
  EXPECT_EQ(call("browser_open", {{"url", "HTTPS://example.com/页面?q=1"}}),
            (Json{{"ok", true}, {"mode", "existing"}, {"url", "HTTPS://example.com/页面?q=1"}}));
  EXPECT_EQ(backend_.opened_url, "HTTPS://example.com/页面?q=1");
  backend_.default_browser_opens = false;
  EXPECT_EQ(computer_error("browser_open", {{"url", "http://example.com"}}), "无法打开系统默认浏览器");
}

TEST_F(BrowserOpenTest, IsolatedModeStartsTheFirstBrowserFoundWithItsOwnProfile) {
  // A profile root outside the workspace, to show that the setting decides where the profile goes.
  const fs::path data = root_ / "accounts" / "user-1";
  runtime_.browser_profile_root = data;
  // Only the per-user Chrome and Edge are installed: the per-user Chrome comes first.
  const fs::path chrome = install("LOCALAPPDATA", "Google/Chrome/Application/chrome.exe");
  install("PROGRAMFILES", "Microsoft/Edge/Application/msedge.exe");
  // A folder where the program should be does not count.
  fs::create_directories(root_ / "system" / "x86" / "Google/Chrome/Application/chrome.exe");
  backend_.environment["PROGRAMFILES(X86)"] = root_ / "system" / "x86";

  EXPECT_EQ(call("browser_open", {{"url", "https://example.com"}}),
            (Json{{"ok", true}, {"mode", "isolated"}, {"url", "https://example.com"}}));
  EXPECT_EQ(questions_[1].detail, "使用 isolated 浏览器打开：https://example.com");
  // The user's Chrome is chosen over the Edge in PROGRAMFILES, so the browser counts for more than
  // the folder it was found in.
  EXPECT_EQ(backend_.started_program, chrome);
  const fs::path profile = data / "isolated-browser";
  // The tool has to create the profile folder itself; the test only names its parent.
  EXPECT_TRUE(fs::is_directory(profile));
  // The arguments stay separate strings, so blanks in the profile path or the address need no
  // quoting here. The address comes last, after the options.
  EXPECT_EQ(backend_.started_arguments,
            (std::vector<std::string>{"--user-data-dir=" + platform::files::utf8_path(profile), "--no-first-run",
                                      "--new-window", "https://example.com"}));
}

TEST_F(BrowserOpenTest, IsolatedModeSearchOrderAndFailures) {
  const fs::path edge = install("PROGRAMFILES", "Microsoft/Edge/Application/msedge.exe");
  // A mode the tool does not know falls back to the isolated browser, and the result names the
  // mode really used.
  runtime_.browser_mode = "anything else";
  EXPECT_EQ(call("browser_open", {{"url", "http://example.com"}})["mode"], "isolated");
  EXPECT_EQ(backend_.started_program, edge);
  // Without a profile root the profile lives in the workspace's .kivo folder.
  EXPECT_TRUE(fs::is_directory(workspace_ / ".kivo" / "isolated-browser"));

  const fs::path chrome = install("PROGRAMFILES", "Google/Chrome/Application/chrome.exe");
  call("browser_open", {{"url", "http://example.com"}});
  // With both browsers in the same folder Chrome is preferred. The search is repeated on each
  // call, so a browser installed in between is found.
  EXPECT_EQ(backend_.started_program, chrome);

  backend_.process_starts = false;
  EXPECT_EQ(computer_error("browser_open", {{"url", "http://example.com"}}),
            "无法启动浏览器：" + platform::files::utf8_path(chrome));

  // Without the variables there is no folder to search, so the tool fails before it starts
  // anything.
  backend_.environment.clear();
  backend_.calls.clear();
  EXPECT_EQ(computer_error("browser_open", {{"url", "http://example.com"}}), "未找到 Chrome 或 Edge");
  EXPECT_TRUE(backend_.calls.empty());
}

TEST_F(BrowserOpenTest, ARefusedNetworkQuestionAsksNothingMore) {
  answer_ = false;
  EXPECT_EQ(call("browser_open", {{"url", "https://example.com"}}),
            (Json{{"ok", false}, {"error", "用户拒绝了 network 权限"}}));
  // The network question comes first, and its refusal ends the call before the computer question.
  EXPECT_EQ(questions_.size(), 1u);
  answer_ = true;
  runtime_.network_policy = Policy::Never;
  EXPECT_EQ(call("browser_open", {{"url", "https://example.com"}})["error"], "network 权限已被禁用");
  // Now the network part passes without a question, so the error that follows can come from the
  // computer permission alone.
  runtime_.network_policy = Policy::Always;
  runtime_.computer_policy = Policy::Never;
  EXPECT_EQ(call("browser_open", {{"url", "https://example.com"}})["error"], "computer 权限已被禁用");
  EXPECT_TRUE(backend_.calls.empty());
}

// --- permission and platform -----------------------------------------------------------------------

struct ToolCall {
  // One sample call, with arguments good enough that only the permission or the platform can make
  // it fail.
  const char* name;
  Json arguments;
};

// The calls that the permission and platform tests below go through. A new computer tool needs an
// entry here, or those tests will not cover it.
const std::vector<ToolCall>& every_tool() {
  static const std::vector<ToolCall> calls = {
      {"list_windows", Json::object()},
      {"focus_window", {{"title_contains", "x"}}},
      {"computer_click", {{"x", 1}, {"y", 1}}},
      {"computer_type", {{"text", "x"}}},
      {"computer_hotkey", {{"keys", {"ctrl", "c"}}}},
      {"computer_screenshot", Json::object()},
      {"browser_open", {{"url", "https://example.com"}}},
  };
  return calls;
}

TEST_F(ComputerToolsTest, ADisabledOrRefusedComputerPermissionTouchesNothing) {
  // browser_open asks for the network first; letting that pass brings it to the computer
  // permission like the other tools.
  runtime_.network_policy = Policy::Always;
  for (const ToolCall& tool : every_tool()) {
    // Never and a refused question both stop the call, but with different messages, so each is
    // checked for each tool.
    runtime_.computer_policy = Policy::Never;
    EXPECT_EQ(call(tool.name, tool.arguments), (Json{{"ok", false}, {"error", "computer 权限已被禁用"}})) << tool.name;
    runtime_.computer_policy = Policy::Ask;
    answer_ = false;
    EXPECT_EQ(call(tool.name, tool.arguments), (Json{{"ok", false}, {"error", "用户拒绝了 computer 权限"}}))
        << tool.name;
    answer_ = true;
  }
  EXPECT_TRUE(backend_.calls.empty());
}

TEST_F(ComputerToolsTest, OnOtherSystemsEveryToolFailsAfterItsApproval) {
  // The fake now stands for a system on which the tools do not work.
  backend_.is_supported = false;
  for (const ToolCall& tool : every_tool()) {
    questions_.clear();
    EXPECT_EQ(computer_error(tool.name, tool.arguments), "首个正式版的电脑操作只支持 Windows") << tool.name;
    // The refusal comes after the approval: the user has been asked by the time the tool reports
    // that the system is unsupported.
    EXPECT_FALSE(questions_.empty()) << tool.name;
  }
  EXPECT_TRUE(backend_.calls.empty());
  EXPECT_FALSE(fs::exists(workspace_ / ".kivo"));
}

TEST_F(ComputerToolsTest, TheBuiltInToolsOnThisSystemRefuse) {
  // The skip matters for more than the result: past this point the tools act on the real system,
  // where on Windows the sample calls would click, type and press ctrl+c.
  KIVO_SKIP_ON_WINDOWS("the refusal is for systems other than Windows, where the tools work");
  // The program's own registry, over this system's backend.
  runtime_.tools = &builtin_tools();
  // Both policies are opened so that the calls pass without questions and reach the platform
  // check.
  runtime_.computer_policy = Policy::Always;
  runtime_.network_policy = Policy::Always;
  for (const ToolCall& tool : every_tool()) {
    EXPECT_EQ(computer_error(tool.name, tool.arguments), "首个正式版的电脑操作只支持 Windows") << tool.name;
  }
}

}  // namespace
}  // namespace kivo::tools::testing
