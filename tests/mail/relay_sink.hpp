/*
 * Accepts SMTP on a loopback port and records what arrives. One thread takes connections one after
 * another and holds each conversation to its end, adding finished and abandoned transactions to a
 * list. Tests read that list as a copy and add refused addresses from their own thread, both under
 * one mutex. Waits are cut into 100 ms steps so that the thread notices the stop flag.
 */
#pragma once
// The SMTP server that the Dovecot submission service of the tests relays to: it takes every message
// and keeps its envelope and data, refusing the recipients it is told to refuse. Plain SMTP on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kivo::mail::testing {

struct Relayed {
  std::string mail_from;                // the reverse path as given, without parameters
  std::vector<std::string> recipients;  // accepted forward paths
  std::string data;                     // the message, dot-stuffing undone; empty when DATA never came
};

class RelaySink {
 public:
  // The port is known and the socket listening before the thread starts, so a client can connect
  // as soon as the constructor returns.
  RelaySink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the relay sink could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the listener closes because it still polls that descriptor.
  ~RelaySink() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }
  // Addresses are only added, so a refusal lasts as long as the sink.
  void refuse(const std::string& address) {
    std::lock_guard lock(mutex_);
    refused_.insert(address);
  }
  std::vector<Relayed> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  // One line, or "" when the peer went away or said nothing for a while.
  bool read_line(int fd, std::string& buffer, std::string& line) {
    // Bytes after the first CRLF stay in buffer for the next call, as one recv can bring several
    // commands. Only silent polls count: 100 of 100 ms each, about 10 seconds. An empty line
    // returns true; false means the conversation is over.
    for (int waits = 0; waits < 100;) {
      const size_t end = buffer.find("\r\n");
      if (end != std::string::npos) {
        line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return true;
      }
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) {
        ++waits;
        if (stopping_) return false;
        continue;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return false;
  }

  // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would end
  // the test program.
  static void say(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

  static std::string path_of(const std::string& argument) {
    const size_t open = argument.find('<');
    const size_t close = argument.find('>', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return argument;
    return argument.substr(open + 1, close - open - 1);
  }

  void converse(int fd) {
    std::string buffer;
    std::string line;
    Relayed current;
    bool open = false;
    // A transaction that ends without DATA is kept too, with empty data: tests see what was abandoned.
    const auto close_transaction = [&] {
      // The flag keeps a transaction from being stored twice, as when QUIT follows DATA. The mutex
      // is not recursive, so callers must not hold it.
      if (!open) return;
      std::lock_guard lock(mutex_);
      messages_.push_back(current);
      open = false;
    };
    say(fd, "220 sink.test ESMTP\r\n");
    while (read_line(fd, buffer, line)) {
      const std::string verb = line.substr(0, 4);
      if (verb == "EHLO" || verb == "HELO") {
        say(fd, "250-sink.test\r\n250 8BITMIME\r\n");
      } else if (verb == "MAIL") {
        close_transaction();
        current = Relayed{};
        current.mail_from = path_of(line);
        open = true;
        say(fd, "250 2.1.0 Ok\r\n");
      } else if (verb == "RCPT") {
        const std::string address = path_of(line);
        std::lock_guard lock(mutex_);
        // A refused address gets a 550 and stays out of recipients, while the transaction goes on.
        if (refused_.count(address)) {
          say(fd, "550 5.1.1 No such user\r\n");
        } else {
          current.recipients.push_back(address);
          say(fd, "250 2.1.5 Ok\r\n");
        }
      } else if (verb == "DATA") {
        say(fd, "354 Go ahead\r\n");
        std::string data;
        // A lone "." ends the data; on other lines a leading dot is dropped, so ".." on the wire
        // is stored as ".".
        while (read_line(fd, buffer, line) && line != ".")
          data += (line.starts_with(".") ? line.substr(1) : line) + "\r\n";
        current.data = data;
        close_transaction();
        say(fd, "250 2.0.0 Queued\r\n");
      } else if (verb == "RSET") {
        close_transaction();
        say(fd, "250 Ok\r\n");
      } else if (verb == "QUIT") {
        close_transaction();
        say(fd, "221 Bye\r\n");
        break;
      } else {
        say(fd, "250 Ok\r\n");
      }
    }
    close_transaction();
    ::close(fd);
  }

  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd >= 0) converse(fd);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::set<std::string> refused_;
  std::vector<Relayed> messages_;
  std::thread thread_;
};

}  // namespace kivo::mail::testing
