#pragma once
// A real Dovecot on 127.0.0.1 for the mail tests: IMAPS, and its submission service over SMTPS relaying
// to a RelaySink. It runs from a temporary folder of its own (configuration, mailboxes, a certificate
// made for 127.0.0.1) on ports of its own, and is stopped by its pid. A test program starts it once
// (shared_mail_servers) and gives each test a user, and so a mailbox, of its own (add_user). Header-only,
// so the tool tests can use it too.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/relay_sink.hpp"

namespace kivo::mail::testing {

inline constexpr const char* DOVECOT = "/usr/sbin/dovecot";
inline constexpr const char* MAIL_USER = "alice@example.test";
inline constexpr const char* MAIL_PASSWORD = "app-password-1";

namespace detail {

// A listening socket on a loopback port of the kernel's choice, handed to Dovecot as a socket-activation
// descriptor (LISTEN_FDS): Dovecot takes over the socket for the listener of its port, so no other test
// can take the port between its choice and Dovecot's start, as one found by binding and closing could.
inline int listening_socket(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no loopback port for Dovecot");
  }
  port = ntohs(address.sin_port);
  return fd;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace detail

class MailServers {
 public:
  MailServers() {
    if (::access(DOVECOT, X_OK) != 0)
      throw std::runtime_error("Dovecot is not installed (dovecot-imapd, dovecot-submissiond)");
    char pattern[] = "/tmp/kivo-mail-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    root = pattern;
    // Dovecot's mail processes never run as root: as root the mailboxes belong to nobody.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) throw std::runtime_error("no user nobody");
      mail_uid_ = nobody->pw_uid;
      mail_gid_ = nobody->pw_gid;
      process_user_ = "root";
      login_user_ = "nobody";
    } else {
      mail_uid_ = ::getuid();
      mail_gid_ = ::getgid();
      const passwd* self = ::getpwuid(mail_uid_);
      if (self == nullptr) throw std::runtime_error("no name for this user");
      process_user_ = login_user_ = self->pw_name;
    }
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    std::filesystem::create_directories(root / "run");
    std::filesystem::create_directories(root / "state");
    std::filesystem::create_directories(root / "mail");
    owned(root / "mail");
    deliver("INBOX", {});
    make_certificate();
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (start()) return;
      stop();
    }
    const std::string log = detail::read_text(root / "dovecot.log");
    std::filesystem::remove_all(root);
    throw std::runtime_error("Dovecot did not start:\n" + log);
  }

  ~MailServers() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  MailServers(const MailServers&) = delete;
  MailServers& operator=(const MailServers&) = delete;

  // A new user with an empty INBOX, for one test: its address (its login) and password. Every user has
  // the one password (a static passdb), so a user needs no more than its mailbox folder.
  struct User {
    std::string address;
    std::string password;
  };
  User add_user() {
    ++users_;
    User user{"user" + std::to_string(users_) + "@example.test", MAIL_PASSWORD};
    deliver("INBOX", {}, user.address);
    return user;
  }

  // Puts messages into a folder ("INBOX" or a sub-folder name) of a user, unread, numbered in the order
  // given.
  void deliver(const std::string& folder, const std::vector<std::string>& messages,
               const std::string& user = MAIL_USER) {
    const std::filesystem::path home = root / "mail" / user.substr(0, user.find('@'));
    std::filesystem::create_directories(home);
    owned(home);
    const std::filesystem::path box = folder_path(folder, user);
    for (const char* part : {"cur", "new", "tmp"}) {
      std::filesystem::create_directories(box / part);
      owned(box / part);
    }
    owned(box);
    for (const std::string& message : messages) {
      ++delivered_;
      // Dovecot numbers new messages by the time stamp that starts the file name.
      const std::filesystem::path file =
          box / "new" / (std::to_string(1700000000 + delivered_) + ".M" + std::to_string(delivered_) + "P1.kivo");
      detail::write_text(file, message);
      owned(file);
    }
  }

  // The flags part of every file name of a folder (e.g. "" for an unread message in new/, "S" when seen).
  std::vector<std::string> flags(const std::string& folder, const std::string& user = MAIL_USER) const {
    std::vector<std::string> out;
    for (const char* part : {"cur", "new"}) {
      std::error_code missing;
      for (const auto& entry : std::filesystem::directory_iterator(folder_path(folder, user) / part, missing)) {
        const std::string name = entry.path().filename().string();
        const size_t marker = name.find(":2,");
        out.push_back(marker == std::string::npos ? "" : name.substr(marker + 3));
      }
    }
    return out;
  }

  std::filesystem::path root;
  std::string ca_file;
  uint16_t imap_port = 0;
  uint16_t smtp_port = 0;
  RelaySink sink;

 private:
  std::filesystem::path folder_path(const std::string& folder, const std::string& user) const {
    const std::filesystem::path home = root / "mail" / user.substr(0, user.find('@'));
    return folder == "INBOX" ? home : home / ("." + folder);
  }

  void owned(const std::filesystem::path& path) const {
    if (::chown(path.c_str(), mail_uid_, mail_gid_) != 0) throw std::runtime_error("chown failed: " + path.string());
  }

  void make_certificate() {
    ca_file = (root / "cert.pem").string();
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (root / "key.pem").string() + "' -out '" + ca_file + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificate");
  }

  std::string config() const {
    const std::string r = root.string();
    std::ostringstream c;
    c << "base_dir = " << r << "/run\nstate_dir = " << r << "/state\nlog_path = " << r << "/dovecot.log\n"
      << "instance_name = kivo-mail-" << ::getpid() << "-" << imap_port << "\n"
      << "protocols = imap submission\nlisten = 127.0.0.1\nhostname = mail.example.test\n"
      << "ssl = required\nssl_cert = <" << r << "/cert.pem\nssl_key = <" << r << "/key.pem\n"
      << "default_internal_user = " << process_user_ << (::geteuid() == 0 ? "\ndefault_internal_group = root" : "")
      << "\ndefault_login_user = " << login_user_ << "\nfirst_valid_uid = 0\nfirst_valid_gid = 0\n"
      << "auth_mechanisms = plain login\nauth_failure_delay = 0\nlogin_trusted_networks = 127.0.0.0/8\nmail_location = "
         "maildir:"
      << r << "/mail/%n\n"
      << "submission_relay_host = 127.0.0.1\nsubmission_relay_port = " << sink.port() << "\n"
      << "passdb {\n  driver = static\n  args = password={PLAIN}" << MAIL_PASSWORD << "\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << mail_uid_ << " gid=" << mail_gid_ << " home=" << r
      << "/mail/%n\n}\n"
      << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = "
      << imap_port << "\n    ssl = yes\n  }\n}\n"
      << "service submission-login {\n  inet_listener submission {\n    port = 0\n  }\n  inet_listener submissions {\n"
      << "    port = " << smtp_port << "\n    ssl = yes\n  }\n}\n";
    return c.str();
  }

  bool start() {
    const int imap = detail::listening_socket(imap_port);
    const int smtp = detail::listening_socket(smtp_port);
    detail::write_text(root / "dovecot.conf", config());
    detail::write_text(root / "dovecot.log", "");
    const std::string conf = (root / "dovecot.conf").string();
    const std::string out = (root / "dovecot.out").string();
    std::vector<std::string> environment{"LISTEN_FDS=2"};
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::strncmp(*entry, "LISTEN_", 7) != 0) environment.emplace_back(*entry);
    char listen_pid[32] = "LISTEN_PID=";
    std::vector<char*> envp{listen_pid};
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here: the test program has other threads.
      const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      // The activation descriptors are 3 and 4, in the order of the listeners (moved out of the way first).
      const int imap_high = ::fcntl(imap, F_DUPFD, 10);
      const int smtp_high = ::fcntl(smtp, F_DUPFD, 10);
      ::dup2(imap_high, 3);
      ::dup2(smtp_high, 4);
      char digits[16];
      int count = 0;
      for (pid_t pid = ::getpid(); pid > 0; pid /= 10) digits[count++] = static_cast<char>('0' + pid % 10);
      char* end = listen_pid + std::strlen(listen_pid);
      while (count > 0) *end++ = digits[--count];
      *end = '\0';
      ::execle(DOVECOT, DOVECOT, "-F", "-c", conf.c_str(), static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    ::close(imap);
    ::close(smtp);
    // The sockets accept from the start; Dovecot is ready once its master says so.
    for (int waits = 0; waits < 200; ++waits) {  // at most 10 seconds
      if (detail::read_text(root / "dovecot.log").find("starting up") != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      ::usleep(50000);
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int waits = 0; waits < 100; ++waits) {  // the master ends its children first
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      ::usleep(50000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
  std::string process_user_;
  std::string login_user_;
  pid_t pid_ = -1;
  int delivered_ = 0;
  int users_ = 0;
};

// The one Dovecot of a test program, started on first use; a failure to start is kept and reported to
// every later caller. release_shared_mail_servers stops it (a test environment's TearDown).
inline std::unique_ptr<MailServers>& shared_mail_servers_slot() {
  static std::unique_ptr<MailServers> servers;
  return servers;
}

inline MailServers& shared_mail_servers() {
  static std::string failure;
  std::unique_ptr<MailServers>& servers = shared_mail_servers_slot();
  if (servers) return *servers;
  if (!failure.empty()) throw std::runtime_error(failure);
  try {
    servers = std::make_unique<MailServers>();
  } catch (const std::exception& error) {
    failure = error.what();
    throw;
  }
  return *servers;
}

inline void release_shared_mail_servers() { shared_mail_servers_slot().reset(); }

}  // namespace kivo::mail::testing
