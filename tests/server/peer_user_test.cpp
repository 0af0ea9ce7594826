// The local API serves only the operating-system user it runs as: the owner of the client's end of the
// connection is looked up, and a client of another user is refused before anything else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/peer_user_lookup.hpp"
#include "platform/peer_user.hpp"
#include "server/frame_fixture.hpp"
#include "support/skip.hpp"
#include "support/subprocess.hpp"

namespace {

using namespace std::chrono_literals;

// One end of a connection, with the address as text and the port in host byte order, the form the
// lookups below are given.
struct Endpoint {
  std::string address;
  uint16_t port = 0;
};

// Both calls return 0 on success, so a true condition means failure and yields an empty address
// with port 0. The storage and the text buffer are sized for IPv6 and so hold IPv4 as well. With
// peer set, the far end is described, otherwise the socket's own.
Endpoint endpoint_of(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &size)
           : getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size))
    return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return {text, ntohs(v4->sin_port)};
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return {text, ntohs(v6->sin6_port)};
}

// A loopback connection inside this process: what the server side sees of its client, and its own end.
struct Pair {
  // -1 marks a socket that was not opened, so the destructor can clean up after open() has stopped
  // at any step.
  int listener = -1, client = -1, accepted = -1;
  ~Pair() {
    for (int fd : {listener, client, accepted})
      if (fd >= 0) close(fd);
  }
  bool open(int family, const char* address) {
    listener = socket(family, SOCK_STREAM, 0);
    client = socket(family, SOCK_STREAM, 0);
    // Zeroed storage leaves the port at 0, which makes bind pick a free one.
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      inet_pton(AF_INET, address, &v4->sin_addr);
      size = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &v6->sin6_addr);
      size = sizeof *v6;
    }
    auto* addr = reinterpret_cast<sockaddr*>(&storage);
    if (bind(listener, addr, size) != 0 || listen(listener, 1) != 0) return false;
    // getsockname writes the chosen port back into the same storage, which connect then uses. One
    // thread is enough: the kernel completes the connection into the listen queue before accept is
    // called.
    if (getsockname(listener, addr, &size) != 0 || connect(client, addr, size) != 0) return false;
    accepted = accept(listener, nullptr, nullptr);
    return accepted >= 0;
  }
};

TEST(PeerUser, TheOwnerOfALoopbackClientIsFoundForEitherFamilyFromEitherSource) {
  using kivo::platform::peer_lookup::socket_owner;
  using kivo::platform::peer_lookup::Source;
  for (auto [family, address] : {std::pair{AF_INET, "127.0.0.1"}, std::pair{AF_INET6, "::1"}}) {
    Pair pair;
    if (!pair.open(family, address)) {
      // A machine may lack IPv6, so that family is passed over, while a failure on IPv4 fails the
      // test.
      if (family == AF_INET6) continue;  // no IPv6 loopback on this machine
      FAIL() << "no loopback connection";
    }
    // Both ends are read from the accepted socket, as a server would see them: its peer is the
    // client whose owner is wanted.
    Endpoint peer = endpoint_of(pair.accepted, true);
    Endpoint local = endpoint_of(pair.accepted, false);
    auto next = [](uint16_t port) { return static_cast<uint16_t>(port + 1); };
    EXPECT_TRUE(kivo::platform::peer_is_same_user(peer.address, peer.port, local.address, local.port)) << address;
    // Each source is asked directly as well, since the call above does not tell which one gave the
    // answer.
    for (Source source : {Source::SocketDiagnostics, Source::ProcTables}) {
      SCOPED_TRACE(std::string(address) + (source == Source::ProcTables ? " from /proc" : " from sock_diag"));
      EXPECT_EQ(socket_owner(source, peer.address, peer.port, local.address, local.port), geteuid());
      // Our own end is not taken for the client's (the kernel would offer the listening socket there),
      // and no connection means no owner.
      EXPECT_EQ(socket_owner(source, local.address, local.port, peer.address, next(peer.port)), std::nullopt);
      // One port further on, no such connection exists, although the local end is real: the lookup
      // has to match both ends.
      EXPECT_EQ(socket_owner(source, peer.address, next(peer.port), local.address, local.port), std::nullopt);
      EXPECT_EQ(socket_owner(source, "not an address", peer.port, local.address, local.port), std::nullopt);
    }
  }
}

TEST(PeerUser, AnotherUsersClientGetsNeitherThePageNorTheApi) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a client as another user needs root";
  for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/curl"})
    if (!std::filesystem::exists(tool)) KIVO_SKIP_OR_FAIL(tool << " is not installed");
  kivo::testing::FrameServer server;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // Returns the body, a line feed and the status code, because curl's -w text comes after the
  // body. One ends_with can then check the message and the status together. curl exits with 0 on a
  // 403 too, so the exit code just shows that an answer came.
  auto fetch = [&](bool other_user, const std::string& target, bool with_token) {
    std::vector<std::string> argv;
    // setpriv goes in front of the curl command and drops to user 65534, so the connection belongs
    // to someone other than the server's root.
    if (other_user) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const char* word : {"/usr/bin/curl", "-s", "--max-time", "5", "-w", "\n%{http_code}"}) argv.push_back(word);
    if (with_token) argv.insert(argv.end(), {"-H", "X-Kivo-Token: " + server.token()});
    argv.push_back(base + target);
    kivo::testing::Subprocess curl(argv);
    EXPECT_EQ(curl.wait(10s), 0) << curl.stderr_text();
    return curl.stdout_text();
  };
  struct Case {
    const char* name;
    bool other_user;
    std::string target;
    bool with_token;
    std::string ends_with;
  };
  // Nobody has signed in, so with the right token /api/status would normally give 401. The 403 in
  // the last case therefore comes from the user check.
  std::vector<Case> cases = {
      {"our user gets the page", false, "/", false, "\n200"},
      {"another user does not get the page (it holds the token)", true, "/", false,
       "{\"error\": \"未授权的本地请求\"}\n403"},
      {"another user holding the token is refused too", true, "/api/status", true,
       "{\"error\": \"未授权的本地请求\"}\n403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = fetch(c.other_user, c.target, c.with_token);
    EXPECT_TRUE(answer.ends_with(c.ends_with)) << answer;
    // The page carries the token, so it must appear for our user and be absent from what the other
    // user receives.
    EXPECT_EQ(answer.find(server.token()) != std::string::npos, !c.other_user) << answer;
  }
}

}  // namespace
