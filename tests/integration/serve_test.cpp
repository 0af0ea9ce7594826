// The `kivo` program itself: its command line, its start-up output, port fallback and a quiet stop.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "core/random.hpp"
#include "support/raw_http.hpp"
#include "support/subprocess.hpp"

using kivo::testing::Subprocess;
using namespace std::chrono_literals;

namespace {

// Starts the built program as a child process and judges it from outside, by its exit code, its
// two output streams and one HTTP request. The fixture makes a new folder tree for every test, and
// env() points the child at it, so no settings or project files carry over between tests. Each
// child is a local of its test body, so it is gone before TearDown removes the folders.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("kivo-serve-" + kivo::core::new_id());
    std::filesystem::create_directories(root_ / "project");
    std::filesystem::create_directories(root_ / "appdata");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::map<std::string, std::string> env() const {
    return {{"KIVO_WORKSPACE", (root_ / "project").string()},
            {"APPDATA", (root_ / "appdata").string()},
            {"KIVO_ACCOUNT_SERVER", "http://127.0.0.1:9"}};
  }
  std::string kivo() const { return kivo::testing::bin_dir() + "/kivo"; }

  std::filesystem::path root_;
};

// A listening socket on 127.0.0.1 that keeps its port taken for the test.
struct TakenPort {
  TakenPort() : socket(kivo::testing::bind_tcp("127.0.0.1", 0, 1)), port(kivo::testing::local_port(socket)) {}
  ~TakenPort() { kivo::testing::close_socket(socket); }
  // The order matters: socket is initialised first, and port is then read from it, since binding
  // to port 0 lets the system choose.
  kivo::testing::SocketHandle socket;
  uint16_t port;
};

}  // namespace

TEST_F(ServeTest, PrintsTheFiveLinesFallsBackFromATakenPortAndStopsQuietly) {
  // Declared outside the loop so that the port stays occupied for both rounds.
  TakenPort taken;
  for (int stop_signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stop_signal);
    Subprocess process({kivo(), "serve", "--port", std::to_string(taken.port)}, env());
    // Five newlines are expected: a blank line, the address, the project, the stop hint and a
    // closing blank line.
    std::string out = process.read_stdout_lines(5, 10s);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, std::regex("^\n  Kivo 已启动：http://127\\.0\\.0\\.1:(\\d+)\n")))
        << out << process.stderr_text();
    int port = std::stoi(match[1]);
    EXPECT_NE(port, taken.port);
    // The child must print the project path with links resolved, hence canonical() on a temporary
    // folder that may itself lie behind a link.
    EXPECT_EQ(out, "\n  Kivo 已启动：http://127.0.0.1:" + std::to_string(port) + "\n  当前项目：" +
                       std::filesystem::canonical(root_ / "project").string() + "\n  按 Ctrl+C 可停止运行。\n\n");

    // The request carries no token, so 403 is the expected answer and proves that the printed port
    // is being served.
    auto response = kivo::testing::http("127.0.0.1", static_cast<uint16_t>(port), "GET", "/api/status");
    EXPECT_EQ(response.status, 403);

    process.signal(stop_signal);
    auto code = process.wait(5s);
    ASSERT_TRUE(code.has_value()) << "did not stop";
    // A child killed by the unhandled signal would not exit with 0.
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(process.stderr_text(), "");
  }
}

TEST_F(ServeTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_contains;
    std::string err_contains;
  };
  std::vector<Case> cases = {
      {{"--version"}, 0, "5.0.2\n", ""},
      {{"--help"}, 0, "kivo serve", ""},
      {{"serve", "--help"}, 0, "kivo serve", ""},
      {{"serve", "--port"}, 2, "", "--port 需要一个端口号"},
      {{"serve", "--port", "70000"}, 2, "", "端口号必须是 0 到 65535 之间的整数"},
      {{"serve", "--colour"}, 2, "", "无法识别的参数：--colour"},
      {{"launch"}, 2, "", "未知的命令：launch"},
  };
  for (const auto& c : cases) {
    // front() needs at least one argument in every row.
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> argv = {kivo()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Subprocess process(argv, env());
    auto code = process.wait(5s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code);
    // An empty expectation matches any output, because find("") returns 0; such rows leave that
    // stream unchecked.
    EXPECT_NE(process.stdout_text().find(c.out_contains), std::string::npos) << process.stdout_text();
    EXPECT_NE(process.stderr_text().find(c.err_contains), std::string::npos) << process.stderr_text();
  }
}

TEST_F(ServeTest, ABrokenConfigurationStopsTheStart) {
  auto environment = env();
  environment["KIVO_SHELL_POLICY"] = "sometimes";
  Subprocess process({kivo(), "serve", "--port", "0"}, environment);
  auto code = process.wait(5s);
  ASSERT_TRUE(code.has_value());
  // Configuration errors exit with 1, command line errors in the table above with 2.
  EXPECT_EQ(*code, 1);
  EXPECT_NE(process.stderr_text().find("shell_policy 必须是 ask、always 或 never"), std::string::npos);
  EXPECT_EQ(process.stdout_text(), "");
}
