#pragma once
// The two built programs as a user meets them, for the fault and load tests: the account service and
// `kivo serve` started as children (output to files, so a long run never blocks on a full pipe), a
// signed-in account, store calls over the real frame, and a scriptable loopback TCP peer for the
// misbehaving services.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/child_process.hpp"
#include "support/process_figures.hpp"
#include "support/socket.hpp"

namespace kivo::testing {

namespace fs = std::filesystem;

// True when the full forms run (scripts/stress sets KIVO_STRESS=1).
bool stress_mode();
// `stress` under scripts/stress, else `quick`.
int scaled(int quick, int stress);

// A child whose stdout and stderr go to files; signalled only by its pid.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return process_->pid(); }
  // The log as written so far (stdout then, after "--- stderr ---", stderr).
  std::string log() const;
  // Waits until the stdout log contains `text`; false when the time is up or the child ended.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout);
  bool running();
  void kill9();
  // SIGTERM (Ctrl+C on Windows), then SIGKILL after `grace`; returns the exit code (128 + signal
  // when signalled).
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  fs::path out_, err_;
  std::unique_ptr<ChildProcess> process_;
};

struct Answer {
  int status = 0;
  core::Json body;  // null when the body is not JSON
  std::string text;
};

class AccountService {
 public:
  // `port` 0 lets the system choose; a restart reuses the port chosen first.
  AccountService(const fs::path& folder, uint16_t port = 0);
  void start();
  void kill9() { child_->kill9(); }
  void stop() { child_->stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  Child& child() { return *child_; }

 private:
  fs::path folder_;
  uint16_t port_;
  int starts_ = 0;
  std::unique_ptr<Child> child_;
};

class KivoProgram {
 public:
  // `root` holds appdata/ and project/; `account_server` goes to KIVO_ACCOUNT_SERVER.
  KivoProgram(const fs::path& root, std::string account_server, std::map<std::string, std::string> env = {});
  // Starts `kivo serve`; false (with the log in `last_log`) when it did not come up.
  bool start();
  void kill9();
  int stop();
  bool running() { return child_ && child_->running(); }
  uint16_t port() const { return port_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  const std::string& token() const { return token_; }
  std::string log() const { return child_ ? child_->log() : last_log_; }

  Answer call(const std::string& method, const std::string& path, const core::Json& body = nullptr,
              int timeout_ms = 20000) const;
  // Registers `user` (or signs in when it exists) through the program; true on success.
  bool sign_in(const std::string& user, const std::string& password = "a-long-password");
  // Points the settings at an OpenAI-compatible provider; writes are allowed without a question.
  bool use_provider(const std::string& base_url);
  // A chat on `session_id`; the events as read. `ok` is true when "done" said ok.
  struct Chat {
    int status = 0;
    bool ok = false;
    std::vector<std::string> names;
    std::string error;
    std::string body;
  };
  Chat chat(const std::string& session_id, const std::string& message, int timeout_ms = 30000) const;

  fs::path appdata() const { return root_ / "appdata"; }
  fs::path project() const { return root_ / "project"; }
  // The data folder of the signed-in account (appdata/Kivo/accounts/<id>).
  fs::path account_folder() const;

 private:
  fs::path root_;
  std::string account_server_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> child_;
  uint16_t port_ = 0;
  std::string token_;
  std::string user_id_;
  std::string last_log_;
  int starts_ = 0;
};

// A loopback TCP peer: every accepted connection is handed to `serve` on a thread of its own (the
// socket is closed when it returns). Stops accepting on destruction and waits for the handlers.
class LoopbackPeer {
 public:
  using Serve = std::function<void(SocketHandle socket)>;
  explicit LoopbackPeer(Serve serve, const std::string& host = "127.0.0.1");
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  uint16_t port() const { return port_; }
  std::string origin() const { return "http://" + host_ + ":" + std::to_string(port_); }
  bool stopping() const { return stopping_; }
  int accepted() const { return accepted_; }

  // Helpers for `serve`: the request head and its body (by Content-Length), "" when the peer closed.
  static std::string read_request(SocketHandle socket, int timeout_ms = 10000);
  static void send_all(SocketHandle socket, std::string_view bytes);
  // Forwards one request to 127.0.0.1:`port` and returns the whole answer.
  static std::string forward(const std::string& request, uint16_t port);

 private:
  void loop();
  Serve serve_;
  std::string host_;
  SocketHandle listener_ = NO_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> handlers_;
};

// Parses every `*.json` file under `folder`; the paths that do not parse, and the leftover temporary
// files (`*.tmp`) in `leftovers`.
std::vector<std::string> unparsable_json_files(const fs::path& folder, std::vector<std::string>* leftovers = nullptr);

// A fresh temporary folder, removed with its content.
class TempRoot {
 public:
  explicit TempRoot(const std::string& prefix);
  ~TempRoot();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace kivo::testing
