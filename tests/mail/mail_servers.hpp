/*
 * Runs a private Dovecot process for tests and gives them its mailboxes on disk. Constructing
 * MailServers prepares the folders, certificate, password file and configuration, then forks the
 * server and waits until both TLS ports take connections; destroying it reverses this. Tests
 * deliver mail by writing maildir files and read flags back from file names, so neither step needs
 * an IMAP session. Outgoing mail goes from the submission service to the RelaySink member. The
 * ports are final only once the constructor has returned.
 */
#pragma once
// A real Dovecot on 127.0.0.1 for the mail tests: IMAPS, and its submission service over SMTPS relaying
// to a RelaySink. It runs from a temporary folder of its own (configuration, mailboxes, a certificate
// made for 127.0.0.1) on ports of its own, and is stopped by its pid. Header-only, so the tool tests can
// use it too.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/relay_sink.hpp"

namespace kivo::mail::testing {

inline constexpr const char* DOVECOT = "/usr/sbin/dovecot";
// The part before the @ has to stay "alice": the configuration places mail under %n, the local
// part of the login name, and folder_path spells that folder out.
inline constexpr const char* MAIL_USER = "alice@example.test";
inline constexpr const char* MAIL_PASSWORD = "app-password-1";

namespace detail {

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. Once the
// socket closes, another process can take the port before Dovecot does; the constructor's retries
// cover that.
inline uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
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
  // The order matters: owned() needs the uid and gid, and start() needs the folders, certificate
  // and password file. Members are built before this body runs, so the sink already listens when
  // config() asks for its port.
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
    // mkdtemp makes the folder with mode 0700; when the tests run as root, processes running as
    // nobody have to pass through it to reach the mailboxes.
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    std::filesystem::create_directories(root / "run");
    std::filesystem::create_directories(root / "state");
    std::filesystem::create_directories(root / "mail");
    owned(root / "mail");
    deliver("INBOX", {});
    make_certificate();
    detail::write_text(root / "passwd", std::string(MAIL_USER) + ":{PLAIN}" + MAIL_PASSWORD + "::::::\n");
    // Each attempt picks new ports and writes a new configuration. stop() matters when the wait
    // ran out with the server still alive.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (start()) return;
      stop();
    }
    // A constructor that throws gets no destructor call, so the folder is removed here, after the
    // log has been read out of it.
    const std::string log = detail::read_text(root / "dovecot.log");
    std::filesystem::remove_all(root);
    throw std::runtime_error("Dovecot did not start:\n" + log);
  }

  // Dovecot ends first because it writes into the folder. The sink, a member, is destroyed after
  // this body and so outlives the server that relays to it.
  ~MailServers() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  MailServers(const MailServers&) = delete;
  MailServers& operator=(const MailServers&) = delete;

  // Puts messages into a folder ("INBOX" or a sub-folder name), unread, numbered in the order given.
  void deliver(const std::string& folder, const std::vector<std::string>& messages) {
    const std::filesystem::path box = folder_path(folder);
    for (const char* part : {"cur", "new", "tmp"}) {
      std::filesystem::create_directories(box / part);
      owned(box / part);
    }
    owned(box);
    for (const std::string& message : messages) {
      // The count runs on across folders and calls, so names do not repeat: the first message is
      // 1700000001.M1P1.kivo, the second 1700000002.M2P1.kivo.
      ++delivered_;
      // Dovecot numbers new messages by the time stamp that starts the file name.
      const std::filesystem::path file =
          box / "new" / (std::to_string(1700000000 + delivered_) + ".M" + std::to_string(delivered_) + "P1.kivo");
      detail::write_text(file, message);
      owned(file);
    }
  }

  // The flags part of every file name of a folder (e.g. "" for an unread message in new/, "S" when seen).
  std::vector<std::string> flags(const std::string& folder) const {
    std::vector<std::string> out;
    for (const char* part : {"cur", "new"}) {
      std::error_code missing;
      // With the error_code overload a folder that does not exist yields no entries and does not
      // throw.
      for (const auto& entry : std::filesystem::directory_iterator(folder_path(folder) / part, missing)) {
        const std::string name = entry.path().filename().string();
        // A name such as 1700000001.M1P1.kivo:2,S gives "S": the three characters of the marker
        // are skipped.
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
  std::filesystem::path folder_path(const std::string& folder) const {
    const std::filesystem::path home = root / "mail" / "alice";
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

  // Has to run after the ports are chosen, since both are written in. Port 0 switches off the
  // plain IMAP and submission listeners, and the < before a path makes Dovecot read the value from
  // that file.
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
      << "passdb {\n  driver = passwd-file\n  args = " << r << "/passwd\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << mail_uid_ << " gid=" << mail_gid_ << " home=" << r
      << "/mail/%n\n}\n"
      << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = "
      << imap_port << "\n    ssl = yes\n  }\n}\n"
      << "service submission-login {\n  inet_listener submission {\n    port = 0\n  }\n  inet_listener submissions {\n"
      << "    port = " << smtp_port << "\n    ssl = yes\n  }\n}\n";
    return c.str();
  }

  bool start() {
    imap_port = detail::free_port();
    smtp_port = detail::free_port();
    detail::write_text(root / "dovecot.conf", config());
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child sends its output to a file and becomes Dovecot; -F keeps the master in the
      // foreground, so pid_ stays the pid to signal and wait for. If exec fails, _exit leaves
      // without running the test program's exit handlers.
      const int log = ::open((root / "dovecot.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      const std::string conf = (root / "dovecot.conf").string();
      ::execl(DOVECOT, DOVECOT, "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int waits = 0; waits < 200; ++waits) {  // at most 10 seconds
      if (detail::accepts(imap_port) && detail::accepts(smtp_port)) return true;
      int status = 0;
      // An exited child is collected here; clearing pid_ keeps stop() from signalling a pid the
      // system may have given to another process.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      ::usleep(50000);
    }
    return false;
  }

  // Waits about 5 seconds (100 times 50 ms) after SIGTERM, then kills. Calling it again does
  // nothing because pid_ is then -1.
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
};

}  // namespace kivo::mail::testing
