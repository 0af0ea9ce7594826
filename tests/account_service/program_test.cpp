// The kivo-account-server binary as a child process: first line, port 0, clean exit on signals, bind
// failures, and the admin commands against the same database file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "../model/fake_provider.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/random.hpp"
#include "gtest/gtest.h"
#include "support/raw_http.hpp"

// Runs the server binary as a real child process and checks it from the outside, through its
// output, exit codes, HTTP answers and thread count. A child is spawned with its three standard
// streams on pipes; a server's first output line supplies the base URL for the requests that
// follow, and waiting for the exit gathers the remaining output that later assertions search.
// Admin commands and servers in a test share one database file in a fresh temporary directory, so
// what a command writes is observed through a server started afterwards. Read the captured text
// after waiting, because standard error is collected only there.
extern char** environ;

namespace kivo::account_service {
namespace {

// The fallback path is relative, so without KIVO_TEST_BIN_DIR the tests must be run from the
// directory that holds build/bin.
std::string binary() {
  const char* dir = std::getenv("KIVO_TEST_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/kivo-account-server";
}

// A child with its stdout and stderr on pipes and optional stdin text.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& input = "") {
    // In each pair index 0 is the read end and index 1 the write end. The parent keeps out[0],
    // err[0] and, briefly, in[1].
    int out[2], err[2], in[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order added, so the duplicates onto 0, 1 and 2 come
    // before the closes. Closing in[1] in the child matters too: a child holding the write end of
    // its own stdin would never see end of input.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argv_text = {binary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // Pointers are taken only once argv_text is complete, since a later push_back could reallocate
    // the strings and leave them dangling. The environment below is built in two passes for the
    // same reason. Both arrays must end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.push_back(*e);
    // The child gets the parent's environment plus small Argon2 settings, which keep password
    // hashing cheap in tests that create users and sign in.
    env_text.push_back("KIVO_ARGON2_MEMORY_KIB=64");
    env_text.push_back("KIVO_ARGON2_TIME_COST=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copies of the child's ends. While it held out[1] or err[1] open, reads
    // would never report end of file after the child exits.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (rc != 0) throw std::runtime_error("spawn " + argv_text[0]);
    out_ = out[0];
    err_ = err[0];
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    // Closing the write end gives the child end of input, at once when no input was passed, so a
    // command reading stdin does not hang.
    close(in[1]);
  }

  ~Child() {
    // Kills and reaps a child that wait() has not already reaped, so a failed assertion leaves no
    // server running. After a reap the pid may belong to another process, hence the exit_code_
    // test; the pid_ > 0 test matters because kill(-1, ...) addresses every process it may signal.
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // Reads standard output up to the first newline, waiting at most `limit`.
  std::string first_line(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_text_.find('\n') == std::string::npos) {
      // The remaining time is recomputed on each pass, so output trickling in without a newline
      // cannot extend the limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(out_, out_text_, static_cast<int>(left.count()))) break;
    }
    return out_text_.substr(0, out_text_.find('\n'));
  }

  // Waits for the exit (at most `limit`), collecting the output; nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Both pipes are drained while waiting, because a child blocked on writing to a full pipe
      // could never exit. The 20 ms polls also pace the loop when the child is silent.
      read_some(out_, out_text_, 20);
      read_some(err_, err_text_, 20);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child may have written just before exiting, so what is still buffered in the pipes
        // is read before returning. A zero time-out makes these loops stop as soon as nothing is
        // ready.
        while (read_some(out_, out_text_, 0)) {
        }
        while (read_some(err_, err_text_, 0)) {
        }
        // Follows the shell convention for death by signal: a child killed by an unhandled SIGTERM
        // (15) yields 143, so it cannot pass for a clean exit with 0.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
    }
    return std::nullopt;
  }

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  // Appends at most one buffer of 4096 bytes. False covers time-out, error and end of file alike,
  // so callers learn only that nothing was added.
  static bool read_some(int fd, std::string& into, int timeout_ms) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
  // Empty until wait() has reaped the child; the destructor relies on this to decide whether to
  // kill.
  std::optional<int> exit_code_;
};

class ProgramTest : public ::testing::Test {
 protected:
  // A new random name per test keeps databases apart when tests run in parallel. Only dir_ is
  // created, so the program has to make the data directory in db() itself.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kivo-account-prog-" + core::new_id());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown. Children
    // are locals of the test body, so they are already gone by now.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string db() const { return (dir_ / "data" / "accounts.db").string(); }
  std::filesystem::path dir_;
};

core::HttpResponse post(const std::string& url, const core::Json& body) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body.dump();
  request.total_timeout = std::chrono::milliseconds(10000);
  return core::http_request(request);
}

TEST_F(ProgramTest, PrintsItsAddressServesAndEndsCleanlyOnEitherSignal) {
  // Both rounds use the same database path, so the second server also has to open the file the
  // first one left behind.
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    Child server({"--listen", "127.0.0.1:0", "--db", db(), "--base-path", "/kivo/"});
    std::string line = server.first_line();
    ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line << server.err();
    // The option was given as /kivo/ but is printed without the trailing slash, which lets the
    // test append /api/... directly.
    ASSERT_TRUE(line.ends_with("/kivo")) << line;
    int port = std::stoi(line.substr(17));
    EXPECT_GT(port, 0);

    auto answer = post(line + "/api/auth/login", {{"username", "nobody"}, {"password", "1234567890"}});
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(core::parse_json(answer.body)["detail"], "用户名或密码错误");

    kill(server.pid(), signal_number);
    auto code = server.wait();
    ASSERT_TRUE(code.has_value()) << "did not stop";
    EXPECT_EQ(*code, 0) << server.err();
    // The request log goes to standard output, so this server runs without --quiet. The logged
    // path keeps the /kivo prefix.
    EXPECT_NE(server.out().find("\"POST /kivo/api/auth/login HTTP/1.1\" 401"), std::string::npos) << server.out();
  }
}

TEST_F(ProgramTest, BusyPortAndBadOptionsFailWithAMessage) {
  Child first({"--listen", "127.0.0.1:0", "--db", db(), "--quiet"});
  std::string line = first.first_line();
  ASSERT_FALSE(line.empty()) << first.err();
  // Port 0 let the system choose a free port; reading it back gives the second server an address
  // that is certainly taken while first runs.
  std::string port = line.substr(line.rfind(':') + 1);

  Child second({"--listen", "127.0.0.1:" + port, "--db", db()});
  // Exit code 1 marks a failure to listen, while a bad command line below gives 2.
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("无法监听"), std::string::npos) << second.err();

  Child no_db({"--listen", "127.0.0.1:0"});
  EXPECT_EQ(no_db.wait(), 2);
  EXPECT_NE(no_db.err().find("缺少选项 --db"), std::string::npos);
  kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

uint16_t port_of(const std::string& base) { return static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1))); }

// Linux lists one directory per thread under /proc/<pid>/task. The process must still be running,
// or the iterator throws.
int thread_count(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++count;
  return count;
}

TEST_F(ProgramTest, RepeatedFramingHeadersAndTransferEncodingsAreRefused) {
  Child server({"--listen", "127.0.0.1:0", "--db", db(), "--quiet"});
  std::string base = server.first_line();
  ASSERT_FALSE(base.empty()) << server.err();
  const std::string body = R"({"username": "nobody", "password": "1234567890"})";
  const std::string length = std::to_string(body.size());
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    int status;
    std::string detail;
  };
  // The first case is the control: its 401 shows that a well-framed request reaches the credential
  // check, so the 400s come from the headers. The body is 48 bytes, making the list case "48, 48",
  // refused even though both values agree.
  std::vector<Case> cases = {
      {"one of each", "Host: 127.0.0.1\r\nContent-Length: " + length + "\r\n", body, 401, "用户名或密码错误"},
      {"two Host headers", "Host: 127.0.0.1\r\nHost: elsewhere.example\r\nContent-Length: " + length + "\r\n", body,
       400, "请求头重复：Host"},
      {"two equal lengths", "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n", body, 400,
       "请求头重复：Content-Length"},
      {"a list of lengths", "Content-Length: " + length + ", " + length + "\r\n", body, 400,
       "请求头重复：Content-Length"},
      {"a chunked body", "Transfer-Encoding: chunked\r\n", "2f\r\n" + body + "\r\n0\r\n\r\n", 400,
       "请求需要 Content-Length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = kivo::testing::send_raw("127.0.0.1", port_of(base),
                                            "POST /api/auth/login HTTP/1.1\r\n" + c.headers + "\r\n" + c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(core::parse_json(response.body).value("detail", ""), c.detail) << response.body;
  }
  kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

TEST_F(ProgramTest, ConnectionsBeyondItsCapAre503AndCostNoThreads) {
  const int cap = 4;
  Child server({"--listen", "127.0.0.1:0", "--db", db(), "--max-connections", std::to_string(cap), "--quiet"});
  std::string base = server.first_line();
  ASSERT_FALSE(base.empty()) << server.err();
  // Once a request has been served, every thread the program starts on its own is running.
  kivo::testing::send_raw("127.0.0.1", port_of(base), "GET /api/releases/latest HTTP/1.0\r\n\r\n");
  int threads_before = thread_count(server.pid());
  std::vector<int> idle;
  // These connections send nothing, so each one holds a slot until it is closed.
  for (int i = 0; i < cap; ++i) idle.push_back(kivo::testing::connect_to("127.0.0.1", port_of(base)));
  // Each is taken by a thread of its own; a loaded machine may take a while to accept them all.
  const auto probe = [&] {
    return kivo::testing::send_raw("127.0.0.1", port_of(base), "GET /api/releases/latest HTTP/1.0\r\n\r\n", 3000)
        .status;
  };
  const auto until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // until() reports nothing on time-out; the assertions after it fail if the state was never
  // reached.
  until([&] { return probe() == 503; });
  for (int i = 0; i < 200; ++i) {
    auto response =
        kivo::testing::send_raw("127.0.0.1", port_of(base), "GET /api/releases/latest HTTP/1.0\r\n\r\n", 3000);
    ASSERT_EQ(response.status, 503) << i;
    EXPECT_EQ(core::parse_json(response.body).value("detail", ""), "服务繁忙，请稍后再试");
  }
  // Had each of the 200 refused connections kept a thread, the count would far exceed this bound.
  // With 5 threads before, at most 9 are allowed.
  EXPECT_LE(thread_count(server.pid()), threads_before + cap);
  for (int fd : idle) close(fd);
  // The server notices the closed sockets in its own time, so the sign-in waits until a slot is
  // free again.
  until([&] { return probe() != 503; });
  auto answer = post(base + "/api/auth/login", {{"username", "nobody"}, {"password", "1234567890"}});
  EXPECT_EQ(answer.status, 401);
  kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

TEST_F(ProgramTest, AdminCreatesAndListsUsersWhoCanThenSignIn) {
  Child create(
      {"admin", "--db", db(), "create-user", "--username", "victor", "--display-name", "维克多", "--password-stdin"},
      "admin chosen pw\n");
  ASSERT_EQ(create.wait(), 0) << create.err();
  core::Json created = core::parse_json(create.out());
  EXPECT_EQ(created["username"], "victor");
  EXPECT_EQ(created["display_name"], "维克多");

  // The differing case checks that user names are unique regardless of letter case.
  Child duplicate({"admin", "--db", db(), "create-user", "--username", "VICTOR", "--password-stdin"},
                  "another pw 123\n");
  EXPECT_EQ(duplicate.wait(), 2);
  EXPECT_NE(duplicate.err().find("用户名已被注册"), std::string::npos);
  Child weak({"admin", "--db", db(), "create-user", "--username", "wendy", "--password-stdin"}, "short\n");
  EXPECT_EQ(weak.wait(), 2);
  EXPECT_NE(weak.err().find("密码至少需要 10 位"), std::string::npos);

  Child list({"admin", "--db", db(), "list-users"});
  ASSERT_EQ(list.wait(), 0);
  EXPECT_NE(list.out().find(created["id"].get<std::string>() + "\tvictor\t维克多"), std::string::npos) << list.out();
  // The refused weak password must leave no user behind.
  EXPECT_EQ(list.out().find("wendy"), std::string::npos);

  Child server({"--listen", "127.0.0.1:0", "--db", db(), "--quiet"});
  std::string base = server.first_line();
  // The password is sent without the newline that ended it on stdin, showing that the command
  // strips the line ending.
  auto answer = post(base + "/api/auth/login", {{"username", "victor"}, {"password", "admin chosen pw"}});
  EXPECT_EQ(answer.status, 200) << answer.body;
  kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.wait(), 0);

  Child unknown({"admin", "--db", db(), "frobnicate"});
  EXPECT_EQ(unknown.wait(), 2);
  EXPECT_NE(unknown.err().find("未知命令"), std::string::npos);
}

core::HttpResponse send_json(const std::string& method, const std::string& url, const core::Json& body,
                             const std::string& token) {
  core::HttpRequest request;
  request.method = method;
  request.url = url;
  // A null body, which GET callers pass as nullptr, leaves the request without one.
  if (!body.is_null()) request.body = body.dump();
  request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  request.total_timeout = std::chrono::milliseconds(10000);
  return core::http_request(request);
}

TEST_F(ProgramTest, AdminCommandsSetUpAnOrganisationWhoseModelKeyNeverShows) {
  const std::string key = "sk-admin-typed-key-8c2e41f0a9";
  Child org({"admin", "--db", db(), "create-org", "--name", "星河科技"});
  ASSERT_EQ(org.wait(), 0) << org.err();
  core::Json created = core::parse_json(org.out());
  EXPECT_EQ(created["name"], "星河科技");
  const std::string org_id = created["id"];
  Child twice({"admin", "--db", db(), "create-org", "--name", "星河科技"});
  EXPECT_EQ(twice.wait(), 2);
  EXPECT_NE(twice.err().find("企业名称已存在"), std::string::npos);

  for (const char* name : {"alice", "zoe01"}) {
    Child user({"admin", "--db", db(), "create-user", "--username", name, "--password-stdin"}, "a long password\n");
    ASSERT_EQ(user.wait(), 0) << user.err();
  }
  Child owner({"admin", "--db", db(), "add-member", "--org", "星河科技", "--username", "alice", "--role", "owner"});
  ASSERT_EQ(owner.wait(), 0) << owner.err();
  // Here the organisation is given by id, above by name; --org accepts both.
  Child bad_role({"admin", "--db", db(), "add-member", "--org", org_id, "--username", "zoe01", "--role", "boss"});
  EXPECT_EQ(bad_role.wait(), 2);
  Child other({"admin", "--db", db(), "create-org", "--name", "别家公司"});
  ASSERT_EQ(other.wait(), 0);
  Child elsewhere({"admin", "--db", db(), "add-member", "--org", "别家公司", "--username", "alice"});
  EXPECT_EQ(elsewhere.wait(), 2);
  EXPECT_NE(elsewhere.err().find("该用户已加入其他企业"), std::string::npos) << elsewhere.err();
  Child space({"admin", "--db", db(), "add-space", "--org", org_id, "--name", "研发", "--default"});
  ASSERT_EQ(space.wait(), 0) << space.err();

  // Declared before the server, so it is destroyed after it and outlives the chat calls.
  test::FakeProvider provider;
  // A key on the command line is not an option; nor is a model without a key source.
  Child on_line({"admin", "--db", db(), "set-model", "--org", org_id, "--name", "org-gpt", "--base-url",
                 provider.url("/v1"), "--key", key});
  EXPECT_EQ(on_line.wait(), 2);
  EXPECT_NE(on_line.err().find("未知选项 --key"), std::string::npos) << on_line.err();
  Child no_source(
      {"admin", "--db", db(), "set-model", "--org", org_id, "--name", "org-gpt", "--base-url", provider.url("/v1")});
  EXPECT_EQ(no_source.wait(), 2);
  Child model({"admin", "--db", db(), "set-model", "--org", org_id, "--name", "org-gpt", "--base-url",
               provider.url("/v1"), "--key-stdin"},
              key + "\n");
  ASSERT_EQ(model.wait(), 0) << model.err();
  EXPECT_EQ(core::parse_json(model.out())["has_key"], true);
  Child models({"admin", "--db", db(), "list-models", "--org", org_id});
  ASSERT_EQ(models.wait(), 0);
  Child orgs({"admin", "--db", db(), "list-orgs"});
  ASSERT_EQ(orgs.wait(), 0);
  EXPECT_NE(orgs.out().find("\"username\": \"alice\""), std::string::npos) << orgs.out();
  // Pointers avoid copying a Child, whose destructor closes descriptors. The rejected --key
  // command is included because its error must name the option without repeating the value.
  for (const Child* child : {&model, &models, &orgs, &on_line}) {
    EXPECT_EQ((child->out() + child->err()).find(key), std::string::npos);
  }

  Child server({"--listen", "127.0.0.1:0", "--db", db()});
  std::string base = server.first_line();
  ASSERT_FALSE(base.empty()) << server.err();
  auto login = post(base + "/api/auth/login", {{"username", "alice"}, {"password", "a long password"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = core::parse_json(login.body)["access_token"];
  core::Json context = core::parse_json(send_json("GET", base + "/api/enterprise/context", nullptr, token).body);
  EXPECT_EQ(context["joined"], true);
  EXPECT_EQ(context["role"], "owner");
  core::Json spaces = core::parse_json(send_json("GET", base + "/api/enterprise/spaces", nullptr, token).body);
  EXPECT_EQ(spaces["items"][0]["name"], "研发");
  EXPECT_EQ(spaces["items"][0]["is_default"], true);
  auto listed = send_json("GET", base + "/api/team/models", nullptr, token);
  EXPECT_EQ(core::parse_json(listed.body)["items"][0]["name"], "org-gpt");

  // The key sealed by the command opens in the service; a provider echoing it is not passed on.
  provider.enqueue_json({{"choices", core::Json::array({{{"message", {{"content", "你好"}}}}})}});
  // Replies are used in the order queued: the first chat turn gets the answer, the second this
  // 500, which the service reports as 502.
  provider.enqueue_json({{"error", {{"message", "bad key " + key}}}}, 500);
  const core::Json turn = {{"messages", core::Json::array({{{"role", "user"}, {"content", "hi"}}})}};
  auto answered = send_json("POST", base + "/api/team/models/chat", turn, token);
  EXPECT_EQ(answered.status, 200) << answered.body;
  // The provider must receive exactly the key typed on stdin, which proves it survived storage by
  // one process and reading by another.
  EXPECT_EQ(provider.last_request().header("Authorization"), "Bearer " + key);
  auto failed = send_json("POST", base + "/api/team/models/chat", turn, token);
  EXPECT_EQ(failed.status, 502);
  for (const auto* body : {&listed.body, &answered.body, &failed.body}) EXPECT_EQ(body->find(key), std::string::npos);

  kill(server.pid(), SIGTERM);
  ASSERT_EQ(server.wait(), 0);
  EXPECT_NE(server.out().find("\"POST /api/team/models/chat HTTP/1.1\" 502"), std::string::npos) << server.out();
  // Checked after the exit, when all output is collected, and without --quiet, so the request log
  // is searched for the key as well.
  EXPECT_EQ((server.out() + server.err()).find(key), std::string::npos);
}

}  // namespace
}  // namespace kivo::account_service
