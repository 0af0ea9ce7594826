/*
 * Starts the real programs for the integration tests and talks to them from outside, over loopback
 * sockets. Child owns a process whose output goes to log files, and progress is followed by
 * reading those files again. AccountService and KivoProgram each hold a Child, replace it on a
 * restart over the same folder, and read the port from its log. KivoProgram::start also takes the
 * token from the served page, so it must succeed before call, sign_in, use_provider or chat can
 * work. LoopbackPeer is the other side: a listener inside the test that hands each accepted
 * connection to a thread of its own.
 */
#include "integration/programs.hpp"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/random.hpp"
#include "platform/files.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"
#include "support/subprocess.hpp"

namespace kivo::testing {

using core::Json;
using namespace std::chrono_literals;

// Only the exact value "1" turns the long runs on; an unset variable or another value leaves them
// off.
bool stress_mode() {
  const char* value = std::getenv("KIVO_STRESS");
  return value != nullptr && std::string(value) == "1";
}

int scaled(int quick, int stress) { return stress_mode() ? stress : quick; }

namespace {

// A file that cannot be opened reads as empty text, so a log that does not exist yet simply has no
// match in it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

// ---- Child ----------------------------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log)
    : out_(log), err_(fs::path(log) += ".err"), process_(std::make_unique<ChildProcess>(argv, env, out_, err_)) {}

// Kills a process that is still running, so a test that fails halfway leaves none behind.
Child::~Child() { kill9(); }

bool Child::running() { return !process_->exit_code(false); }

std::string Child::log() const { return read_text(out_) + "\n--- stderr ---\n" + read_text(err_); }

// Reads the whole standard output again every 10 ms; the error log is not searched. The text is
// looked for before the process is checked, so a line already printed counts even if the program
// has ended since. An early exit ends the wait without using up the time-out.
bool Child::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_text(out_).find(text) != std::string::npos) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Does nothing to a process that has already ended. Otherwise the last call waits for the end, so
// that a restart does not overlap with the old process.
void Child::kill9() {
  if (process_->exit_code(false)) return;
  process_->kill();
  process_->exit_code(true);
}

// Asks the process to end and polls until the grace time is over, then kills it. A process that
// ended earlier just gives its code, and -1 stands for no code at all.
int Child::stop(std::chrono::milliseconds grace) {
  if (auto code = process_->exit_code(false)) return *code;
  process_->request_stop();
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline && running()) std::this_thread::sleep_for(10ms);
  if (running()) kill9();
  return process_->exit_code(true).value_or(-1);
}

// ---- AccountService -------------------------------------------------------------------------------

AccountService::AccountService(const fs::path& folder, uint16_t port) : folder_(folder), port_(port) {}

// A running service is killed first, as both would use the same database and port. The port found
// below is kept in port_, so a later start asks for the same one and a kivo that was given the
// address can reach the service again.
void AccountService::start() {
  if (child_) child_->kill9();
  // The count goes into the log's name. With a fresh log, wait_for cannot mistake the address
  // printed by an earlier run for the new one.
  ++starts_;
  child_ = std::make_unique<Child>(
      std::vector<std::string>{bin_dir() + "/kivo-account-server", "--listen", "127.0.0.1:" + std::to_string(port_),
                               "--db", (folder_ / "accounts.db").string(), "--quiet"},
      std::map<std::string, std::string>{{"KIVO_ARGON2_MEMORY_KIB", "64"}, {"KIVO_ARGON2_TIME_COST", "1"}},
      folder_ / ("account-service-" + std::to_string(starts_) + ".log"));
  if (!child_->wait_for("http://", 10s))
    throw std::runtime_error("the account service did not start: " + child_->log());
  std::smatch match;
  std::string log = child_->log();
  if (std::regex_search(log, match, std::regex("127\\.0\\.0\\.1:(\\d+)")))
    port_ = static_cast<uint16_t>(std::stoi(match[1]));
}

// ---- KivoProgram ----------------------------------------------------------------------------------

KivoProgram::KivoProgram(const fs::path& root, std::string account_server, std::map<std::string, std::string> env)
    : root_(root), account_server_(std::move(account_server)), env_(std::move(env)) {
  fs::create_directories(root_ / "project");
  fs::create_directories(root_ / "appdata");
}

// Returns true once the program serves its page and the token is known. The project, app data and
// key file stay the same between starts, while the port and token are read anew.
bool KivoProgram::start() {
  if (child_) child_->kill9();
  ++starts_;
  std::map<std::string, std::string> env = {{"KIVO_WORKSPACE", (root_ / "project").string()},
                                            {"APPDATA", (root_ / "appdata").string()},
                                            {"KIVO_SECRET_KEY_FILE", (root_ / "master.key").string()},
                                            {"KIVO_SECRET_BACKEND", "file"},
                                            {"KIVO_ACCOUNT_SERVER", account_server_}};
  // Applied after the defaults, so a test can replace one of them, for example
  // KIVO_SECRET_BACKEND.
  for (const auto& [name, value] : env_) env[name] = value;
  child_ = std::make_unique<Child>(std::vector<std::string>{bin_dir() + "/kivo", "serve", "--port", "0"}, env,
                                   root_ / ("kivo-" + std::to_string(starts_) + "-" + core::new_id() + ".log"));
  // Cleared first, so that a failed start does not leave the port of the previous run in use.
  port_ = 0;
  if (!child_->wait_for("按 Ctrl+C 可停止运行", 20s)) {
    // Keeps what the program printed, as the reason why it did not come up.
    last_log_ = child_->log();
    return false;
  }
  std::smatch match;
  std::string out = child_->log();
  if (!std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:(\\d+)"))) return false;
  port_ = static_cast<uint16_t>(std::stoi(match[1]));
  auto index = http("127.0.0.1", port_, "GET", "/", {{"Host", "127.0.0.1"}});
  std::smatch token;
  // Without the page there is no token, and the start counts as failed although the process is
  // running.
  if (!std::regex_search(index.body, token, std::regex("name=\"kivo-token\" content=\"([^\"]+)\""))) return false;
  token_ = token[1];
  return true;
}

// Saves the log before the kill, while stop saves it afterwards so that the messages of an orderly
// end are included.
void KivoProgram::kill9() {
  if (!child_) return;
  last_log_ = child_->log();
  child_->kill9();
}

// Gives the program's exit code, or -1 when it was never started.
int KivoProgram::stop() {
  if (!child_) return -1;
  int code = child_->stop();
  last_log_ = child_->log();
  return code;
}

// Writes the request by hand and does not throw when the connection fails or times out: the Answer
// then has the error as its text and no status from a server. That matters in the load tests,
// where an exception leaving a worker thread would end the whole test program.
Answer KivoProgram::call(const std::string& method, const std::string& path, const Json& body, int timeout_ms) const {
  std::string text = body.is_null() ? "" : core::dumps(body);
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kivo-Token: " + token_ + "\r\nConnection: close\r\n";
  // The length is counted in bytes, as HTTP requires, so Chinese text counts its UTF-8 bytes and
  // not its characters.
  if (!body.is_null())
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  request += "\r\n" + text;
  Answer answer;
  RawResponse response;
  try {
    response = send_raw("127.0.0.1", port_, request, timeout_ms);
  } catch (const std::exception& error) {
    answer.text = error.what();
    return answer;
  }
  answer.status = response.status;
  answer.text = response.body;
  // An answer that is not JSON, such as a page or an empty body, gives a null body; its raw text
  // stays in answer.text.
  answer.body = core::try_parse_json(response.body).value_or(Json(nullptr));
  return answer;
}

// Tries to register and falls back to signing in when that gives no 201, so the same call works
// for a new account and for one left by an earlier run in the same folder.
bool KivoProgram::sign_in(const std::string& user, const std::string& password) {
  Answer answer = call("POST", "/api/account/register",
                       {{"username", user},
                        {"password", password},
                        {"display_name", user},
                        {"accepted_user_agreement", true},
                        {"accepted_privacy_policy", true},
                        {"accepted_enterprise_data_notice", true}});
  if (answer.status != 201) answer = call("POST", "/api/account/login", {{"username", user}, {"password", password}});
  if (answer.status != 200 && answer.status != 201) return false;
  // Remembered for account_folder, which is meaningful only after a successful sign-in.
  user_id_ = answer.body["user"]["id"].get<std::string>();
  return true;
}

// Sends later chats to the given address, such as the "/v1" of a FakeProvider. It needs a
// signed-in account, so it comes after sign_in.
bool KivoProgram::use_provider(const std::string& base_url) {
  Answer answer = call("POST", "/api/settings",
                       {{"provider_id", "openai"},
                        {"base_url", base_url},
                        {"model", "fake-model"},
                        {"api_key", "sk-fake"},
                        {"write_policy", "always"}});
  return answer.status == 200;
}

fs::path KivoProgram::account_folder() const { return root_ / "appdata" / "Kivo" / "accounts" / user_id_; }

// Sends one message and gathers the events of the answer. Names are kept in the order they
// arrived, for tests that compare the sequence. ok is taken from the "done" event, and a failed
// connection or time-out is reported in error instead of thrown.
KivoProgram::Chat KivoProgram::chat(const std::string& session_id, const std::string& message, int timeout_ms) const {
  Chat chat;
  StreamResult result;
  try {
    result = read_event_stream("127.0.0.1", port_,
                               json_post("/api/chat", token_, {{"session_id", session_id}, {"message", message}}), {},
                               timeout_ms);
  } catch (const std::exception& error) {
    chat.error = error.what();
    return chat;
  }
  chat.status = result.status;
  chat.body = result.body;
  for (const auto& event : result.events) {
    chat.names.push_back(event.name);
    if (event.name == "done") chat.ok = event.data.value("ok", false);
    if (event.name == "error") chat.error = event.data.value("error", "");
  }
  return chat;
}

// ---- LoopbackPeer ---------------------------------------------------------------------------------

LoopbackPeer::LoopbackPeer(Serve serve, const std::string& host) : serve_(std::move(serve)), host_(host) {
  try {
    listener_ = bind_tcp(host_, 0, 64, true);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("cannot listen on " + host_);
  }
  // The port was left to the system, so it is read back here, before the thread starts.
  port_ = local_port(listener_);
  // Started last, because loop uses the listener at once.
  thread_ = std::thread([this] { loop(); });
}

// The order matters. The accept thread is joined before the listener is closed, so it never works
// on a closed handle, and before the handlers are joined, so no new one can be added meanwhile. A
// serve function that does not return would block here.
LoopbackPeer::~LoopbackPeer() {
  stopping_ = true;
  shutdown_both(listener_);
  thread_.join();
  close_socket(listener_);
  std::lock_guard hold(mutex_);
  for (auto& handler : handlers_) handler.join();
}

// Waits in slices of 100 ms, so the stop flag is seen soon even when no one connects.
void LoopbackPeer::loop() {
  while (!stopping_) {
    if (!wait_readable(listener_, 100)) continue;
    SocketHandle socket = accept_connection(listener_);
    if (socket == NO_SOCKET) continue;
    ++accepted_;
    std::lock_guard hold(mutex_);
    // The socket is captured by value and belongs to the handler thread, which closes it whether
    // serve_ returns or throws. An exception that left the thread would end the test program,
    // hence the catch.
    handlers_.emplace_back([this, socket] {
      try {
        serve_(socket);
      } catch (...) {
      }
      close_socket(socket);
    });
  }
}

// Returns the request with head and body, or an empty string when the peer closes, the read fails
// or the time is over before it is complete.
std::string LoopbackPeer::read_request(SocketHandle socket, int timeout_ms) {
  std::string data;
  char buffer[16384];
  size_t body_length = std::string::npos;
  size_t head_end = std::string::npos;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Four bytes for the blank line come between head and body: with head_end at 120 and a length
    // of 30, the request is complete at 154 bytes. This is checked before waiting, since a client
    // that has sent everything would send nothing more.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) return data;
    if (!wait_readable(socket, 100)) continue;
    long n = receive_some(socket, buffer, sizeof buffer);
    if (n <= 0) return "";
    data.append(buffer, static_cast<size_t>(n));
    // Searches everything received so far, because the blank line may be split between two reads.
    // The length is worked out once, and without a Content-Length header it is 0, so the request
    // ends with its head.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::smatch match;
      std::string head = data.substr(0, head_end);
      body_length =
          std::regex_search(head, match, std::regex("[Cc]ontent-[Ll]ength:\\s*(\\d+)")) ? std::stoul(match[1]) : 0;
    }
  }
  return "";
}

// One send may take only part of the bytes, so it goes on from where the last one stopped. If the
// peer is gone it gives up silently, and the caller is not told.
void LoopbackPeer::send_all(SocketHandle socket, std::string_view bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    long n = send_some(socket, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Passes a request on to the service at port and returns the raw answer, or an empty string when
// it cannot connect. The added header goes in at the first blank line alone, so a body that
// contains one is left as it is.
std::string LoopbackPeer::forward(const std::string& request, uint16_t port) {
  SocketHandle socket = NO_SOCKET;
  try {
    socket = connect_to("127.0.0.1", port);
  } catch (const std::exception&) {
    return "";
  }
  // One request per connection towards the service, so its answer ends with the close.
  std::string sent = std::regex_replace(request, std::regex("\r\n\r\n"), "\r\nConnection: close\r\n\r\n",
                                        std::regex_constants::format_first_only);
  send_all(socket, sent);
  std::string answer;
  char buffer[16384];
  for (;;) {
    // Gives up after 15 s of silence and returns what has come so far, which may be part of an
    // answer.
    if (!wait_readable(socket, 15000)) break;
    long n = receive_some(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close_socket(socket);
  return answer;
}

// ---- files ----------------------------------------------------------------------------------------

std::vector<std::string> unparsable_json_files(const fs::path& folder, std::vector<std::string>* leftovers) {
  std::vector<std::string> bad;
  std::error_code error;
  // The error code keeps the walk from throwing: a folder that does not exist gives an empty list,
  // and an error on the way ends the walk with what was found until then.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::string name = it->path().filename().string();
    if (name.ends_with(".tmp") && leftovers) leftovers->push_back(it->path().string());
    if (!name.ends_with(".json")) continue;
    auto text = platform::files::try_read_all(it->path());
    // A file that cannot be read is listed as well as one that does not parse.
    if (!text || !core::try_parse_json(*text)) bad.push_back(it->path().string());
  }
  return bad;
}

// The random id keeps tests that run at the same time, with the same prefix, out of each other's
// folders.
TempRoot::TempRoot(const std::string& prefix) : path_(fs::temp_directory_path() / (prefix + "-" + core::new_id())) {
  fs::create_directories(path_);
}

TempRoot::~TempRoot() {
  // Takes the error code and ignores it, because an exception from a destructor would end the
  // program.
  std::error_code error;
  fs::remove_all(path_, error);
}

}  // namespace kivo::testing
