// The `kivo` desktop start as a user meets it: the real window under a virtual X display, its page on
// the local server, the page-side window controls, links that leave the program, and the shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/random.hpp"
#include "desktop/desktop_start.hpp"
#include "support/raw_http.hpp"
#include "support/skip.hpp"
#include "support/subprocess.hpp"

namespace fs = std::filesystem;
using kivo::testing::Subprocess;
using namespace std::chrono_literals;

namespace {

const char* const INDEX_HTML =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
    "<meta name=\"kivo-token\" content=\"__KIVO_TOKEN__\"><title>Kivo</title>"
    "<script src=\"/probe.js\"></script></head><body>页面</body></html>";
// Runs before the page's other scripts: what a page sees of the window object while it loads.
const char* const PROBE_JS =
    "window.probe = { object_at_start: typeof window.kivoDesktop, ready_events: 0 };\n"
    "window.addEventListener('kivo-desktop-ready', () => { window.probe.ready_events += 1; });\n";
const char* const RESULT_MARK = "[Kivo desktop test] ";

// The full path of a program on PATH, or empty.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "";
  size_t start = 0;
  while (start <= paths.size()) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    fs::path candidate = fs::path(paths.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A started desktop program: the wrapper that owns the virtual display, and the pid of `kivo` itself.
struct Desktop {
  std::unique_ptr<Subprocess> process;
  pid_t kivo_pid = -1;
};

class DesktopProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kivo-desktop-" + kivo::core::new_id());
    fs::create_directories(root_ / "bin" / "web");
    fs::create_directories(root_ / "tools");
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "appdata");
    // A copy of the program, so it serves this test's own page from the web folder beside it.
    fs::copy_file(kivo::testing::bin_dir() + "/kivo", root_ / "bin" / "kivo");
    const fs::path module = fs::path(kivo::testing::bin_dir()) / "libkivo-window.so";
    if (fs::exists(module)) fs::copy_file(module, root_ / "bin" / "libkivo-window.so");
    write_file(root_ / "bin" / "web" / "index.html", INDEX_HTML);
    write_file(root_ / "bin" / "web" / "probe.js", PROBE_JS);
    // The default browser: records the addresses it is asked to open.
    write_file(root_ / "tools" / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + (root_ / "opened.txt").string() + "'\n");
    fs::permissions(root_ / "tools" / "xdg-open", fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::map<std::string, std::string> env() const {
    const char* path = std::getenv("PATH");
    return {{"HOME", (root_ / "home").string()},
            {"APPDATA", (root_ / "appdata").string()},
            {"KIVO_ACCOUNT_SERVER", "http://127.0.0.1:9"},
            {"KIVO_WORKSPACE", ""},
            {"WAYLAND_DISPLAY", ""},
            {"GDK_BACKEND", "x11"},
            {"PATH", (root_ / "tools").string() + ":" + (path ? path : "/usr/bin:/bin")}};
  }
  std::string kivo() const { return (root_ / "bin" / "kivo").string(); }

  void require_window() {
#ifndef KIVO_TEST_HAVE_WEBKITGTK
    KIVO_SKIP_OR_FAIL("built without WebKitGTK");
#endif
    if (on_path("xvfb-run").empty()) KIVO_SKIP_OR_FAIL("xvfb-run is not installed");
  }

  // Starts `kivo` on a virtual display with a script to run in its page.
  Desktop start(const std::string& script) const {
    auto environment = env();
    environment[kivo::desktop::SCRIPT_FOR_TEST_VARIABLE] = script;
    Desktop desktop;
    // The shell prints its pid and becomes kivo, so the test can signal kivo itself.
    desktop.process = std::make_unique<Subprocess>(
        std::vector<std::string>{on_path("xvfb-run"), "-a", "sh", "-c", "echo $$; exec \"$0\"", kivo()}, environment,
        true);
    std::string first = desktop.process->read_stdout_lines(1, 15s);
    if (!first.empty()) desktop.kivo_pid = std::stoi(first);
    return desktop;
  }

  // The page script's result, or null when none came in time.
  static kivo::core::Json result_of(Desktop& desktop, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (size_t lines = 2; std::chrono::steady_clock::now() < deadline; ++lines) {
      std::string out = desktop.process->read_stdout_lines(
          lines, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      size_t mark = out.find(RESULT_MARK);
      if (mark != std::string::npos) {
        size_t end = out.find('\n', mark);
        if (end == std::string::npos) continue;
        return kivo::core::Json::parse(
            out.substr(mark + std::strlen(RESULT_MARK), end - mark - std::strlen(RESULT_MARK)));
      }
      if (std::count(out.begin(), out.end(), '\n') < static_cast<long>(lines)) break;  // the program ended
    }
    return nullptr;
  }

  fs::path root_;
};

const char* const CONTROLS_SCRIPT = R"js(
const token = document.querySelector('meta[name="kivo-token"]').content;
const withToken = await fetch('/api/account', { headers: { 'X-Kivo-Token': token } });
const withoutToken = await fetch('/api/account');
const api = window.kivoDesktop;
const result = {
  port: location.port, title: document.title, token_length: token.length,
  with_token: withToken.status, without_token: withoutToken.status,
  object_at_start: window.probe.object_at_start, ready_events: window.probe.ready_events,
  frozen: Object.isFrozen(api), operations: Object.keys(api).sort(),
  first: await api.toggle_maximize(), second: await api.toggle_maximize(), minimized: await api.minimize(),
};
setTimeout(() => api.close(), 200);
return result;
)js";

}  // namespace

TEST_F(DesktopProgramTest, ThePageLoadsWithTheTokenItsControlsWorkAndCloseEndsTheProgram) {
  require_window();
  if (IsSkipped() || HasFatalFailure()) return;
  // Two copies started together each get their own port.
  Desktop one = start(CONTROLS_SCRIPT);
  Desktop two = start(CONTROLS_SCRIPT);
  kivo::core::Json first = result_of(one);
  kivo::core::Json second = result_of(two);
  ASSERT_TRUE(first.is_object()) << one.process->stdout_text() << one.process->stderr_text();
  ASSERT_TRUE(second.is_object()) << two.process->stdout_text() << two.process->stderr_text();
  EXPECT_NE(first["port"], second["port"]);
  for (kivo::core::Json* result : {&first, &second}) {
    const kivo::core::Json& r = *result;
    EXPECT_EQ(r["title"], "Kivo");
    EXPECT_EQ(r["token_length"], 43);  // the per-launch token, not the placeholder
    EXPECT_EQ(r["with_token"], 200);
    EXPECT_EQ(r["without_token"], 403);
    EXPECT_EQ(r["object_at_start"], "object");
    EXPECT_GE(r["ready_events"].get<int>(), 1);
    EXPECT_EQ(r["frozen"], true);
    EXPECT_EQ(r["operations"], kivo::core::Json({"close", "minimize", "start_drag", "toggle_maximize"}));
    EXPECT_EQ(r["first"], true);
    EXPECT_EQ(r["second"], false);
    EXPECT_EQ(r["minimized"], true);
  }
  for (Desktop* desktop : {&one, &two}) {
    auto code = desktop->process->wait(10s);
    ASSERT_TRUE(code.has_value()) << "the window's close did not end the program";
    EXPECT_EQ(*code, 0) << desktop->process->stderr_text();
  }
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "Documents" / "Kivo 工作空间"));
}

TEST_F(DesktopProgramTest, LinksThatLeaveTheProgramOpenInTheDefaultBrowser) {
  require_window();
  if (IsSkipped() || HasFatalFailure()) return;
  Desktop desktop = start(R"js(
for (const [href, target] of [['https://example.invalid/help?q=1', '_blank'], ['https://example.invalid/other', '']]) {
  const link = document.createElement('a');
  link.href = href;
  if (target) link.target = target;
  document.body.appendChild(link);
  link.click();
}
await new Promise((resolve) => setTimeout(resolve, 700));
setTimeout(() => window.kivoDesktop.close(), 100);
return { href: location.href, port: location.port };
)js");
  kivo::core::Json result = result_of(desktop);
  ASSERT_TRUE(result.is_object()) << desktop.process->stdout_text() << desktop.process->stderr_text();
  EXPECT_EQ(result["href"], "http://127.0.0.1:" + result["port"].get<std::string>() + "/");
  ASSERT_TRUE(desktop.process->wait(10s).has_value());
  // Each link is handed to its own opener process, so they may land in either order.
  std::ifstream opened(root_ / "opened.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(opened, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"https://example.invalid/help?q=1", "https://example.invalid/other"}));
}

TEST_F(DesktopProgramTest, AnInterruptClosesTheWindowAndTheProgramEndsCleanlyWithoutWaitingForRequests) {
  require_window();
  if (IsSkipped() || HasFatalFailure()) return;
  Desktop desktop = start("return { port: location.port };");
  kivo::core::Json result = result_of(desktop);
  ASSERT_TRUE(result.is_object()) << desktop.process->stdout_text() << desktop.process->stderr_text();
  ASSERT_GT(desktop.kivo_pid, 0);
  // A request that never finishes keeps its thread busy: the shutdown does not wait for it.
  int hanging =
      kivo::testing::connect_to("127.0.0.1", static_cast<uint16_t>(std::stoi(result["port"].get<std::string>())));
  const std::string partial = "GET /api/account HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::send(hanging, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  std::this_thread::sleep_for(200ms);
  auto begun = std::chrono::steady_clock::now();
  ::kill(desktop.kivo_pid, SIGTERM);
  auto code = desktop.process->wait(10s);
  ASSERT_TRUE(code.has_value()) << "did not stop";
  EXPECT_EQ(*code, 0) << desktop.process->stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 6s);
  ::close(hanging);
}

TEST_F(DesktopProgramTest, TheWebViewKeepsItsCookiesFromOneLaunchToTheNext) {
  require_window();
  if (IsSkipped() || HasFatalFailure()) return;
  {
    Desktop desktop = start(R"js(
document.cookie = 'kivo_test=kept; max-age=3600; path=/';
setTimeout(() => window.kivoDesktop.close(), 300);
return { cookie: document.cookie };
)js");
    kivo::core::Json result = result_of(desktop);
    ASSERT_TRUE(result.is_object()) << desktop.process->stderr_text();
    EXPECT_EQ(result["cookie"], "kivo_test=kept");
    ASSERT_TRUE(desktop.process->wait(10s).has_value());
  }
  // The next launch is on another port: cookies, unlike local storage, are kept per host.
  Desktop again = start("setTimeout(() => window.kivoDesktop.close(), 100); return { cookie: document.cookie };");
  kivo::core::Json result = result_of(again);
  ASSERT_TRUE(result.is_object()) << again.process->stderr_text();
  EXPECT_EQ(result["cookie"], "kivo_test=kept");
  EXPECT_TRUE(fs::is_directory(root_ / "appdata" / "Kivo" / "webview"));
  ASSERT_TRUE(again.process->wait(10s).has_value());
}

TEST_F(DesktopProgramTest, WithoutADisplayTheStartFailsWithAMessage) {
  auto environment = env();
  environment["DISPLAY"] = "";
  Subprocess process({kivo()}, environment, true);
  auto code = process.wait(15s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(process.stderr_text().find("Kivo 启动失败：无法打开桌面窗口："), std::string::npos)
      << process.stderr_text();
}

TEST_F(DesktopProgramTest, WithoutTheWindowModuleTheStartFailsWithAMessage) {
  std::error_code ec;
  fs::remove(root_ / "bin" / "libkivo-window.so", ec);
  Subprocess process({kivo()}, env(), true);
  auto code = process.wait(15s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(process.stderr_text().find("Kivo 启动失败：无法打开桌面窗口：找不到桌面窗口组件"), std::string::npos)
      << process.stderr_text();
}

TEST_F(DesktopProgramTest, AMissingWorkspaceFolderStopsTheStartBeforeAnyWindow) {
  auto environment = env();
  environment["DISPLAY"] = "";
  const fs::path missing = root_ / "不存在的项目";
  environment["KIVO_WORKSPACE"] = missing.string();
  Subprocess process({kivo()}, environment, true);
  auto code = process.wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(process.stderr_text(), "Kivo 启动失败：项目目录不存在：" + fs::weakly_canonical(missing).string() + "\n");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(process.stdout_text(), "");
}
