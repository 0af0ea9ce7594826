// The services the program talks to, misbehaving: the account service unreachable, slow, cut off or
// answering garbage, killed and restarted during sign-ins and refreshes; a model provider cut off or
// answering a broken body. The program answers with its error, within its time limits, and serves on.
#include <gtest/gtest.h>

#include <random>

#include "integration/programs.hpp"
#include "model/fake_provider.hpp"
#include "support/raw_http.hpp"

using kivo::core::Json;
using namespace kivo::testing;
using namespace std::chrono_literals;

namespace {

const std::string CANNOT_CONNECT = "无法连接 Kivo 账号服务器，请检查网络和服务器地址";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class Mode { Forward, Slow, CloseMidAnswer, NotHttp, NotJson, Silent };

// Between the program and the real account service.
struct AccountProxy {
  explicit AccountProxy(uint16_t service_port)
      : peer([this, service_port](SocketHandle fd) {
          std::string request = LoopbackPeer::read_request(fd);
          if (request.empty()) return;
          switch (mode.load()) {
            case Mode::Forward:
              LoopbackPeer::send_all(fd, LoopbackPeer::forward(request, service_port));
              break;
            case Mode::Slow:
              std::this_thread::sleep_for(1500ms);
              LoopbackPeer::send_all(fd, LoopbackPeer::forward(request, service_port));
              break;
            case Mode::CloseMidAnswer: {
              std::string answer = LoopbackPeer::forward(request, service_port);
              LoopbackPeer::send_all(fd, answer.substr(0, answer.size() - 40));
              break;
            }
            case Mode::NotHttp:
              LoopbackPeer::send_all(fd, "\x16\x03\x01 garbage, not an answer\r\n\r\n");
              break;
            case Mode::NotJson:
              LoopbackPeer::send_all(fd,
                                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
                                     "Connection: close\r\n\r\n<html>hi</ht");
              break;
            case Mode::Silent:
              for (int i = 0; i < 250 && !peer.stopping(); ++i) std::this_thread::sleep_for(100ms);
              break;
          }
        }) {}
  std::atomic<Mode> mode{Mode::Forward};
  LoopbackPeer peer;
};

}  // namespace

TEST(RemoteFaults, AnAccountServiceThatMisbehavesGetsAClearAnswerInTimeAndTheProgramServesOn) {
  TempRoot root("kivo-account-faults");
  AccountService service(root.path());
  service.start();
  AccountProxy proxy(service.port());
  KivoProgram kivo(root.path(), proxy.peer.origin());
  ASSERT_TRUE(kivo.start()) << kivo.log();
  ASSERT_TRUE(kivo.sign_in("wang_fang")) << kivo.log();
  const Json login = {{"username", "wang_fang"}, {"password", "a-long-password"}};

  struct Case {
    Mode mode;
    int status;
    std::string error;  // a part of the error text; "" for none
    double limit;       // seconds
  };
  std::vector<Case> cases = {
      {Mode::CloseMidAnswer, 400, CANNOT_CONNECT, 5},
      {Mode::NotHttp, 400, CANNOT_CONNECT, 5},
      // A 2xx answer that is not JSON reaches the page as the parser's message.
      {Mode::NotJson, 400, "", 5},
      {Mode::Slow, 200, "", 6},
  };
  // Beyond the 15-second limit of an account request: only in the full run.
  if (stress_mode()) cases.push_back({Mode::Silent, 400, CANNOT_CONNECT, 19});
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    proxy.mode = c.mode;
    auto start = std::chrono::steady_clock::now();
    Answer answered;
    std::thread signing_in([&] { answered = kivo.call("POST", "/api/account/login", login, 30000); });
    // Meanwhile the program answers other requests at once.
    std::this_thread::sleep_for(100ms);
    auto other = std::chrono::steady_clock::now();
    EXPECT_EQ(kivo.call("GET", "/api/settings").status, 200);
    EXPECT_LT(seconds_since(other), 2.0);
    signing_in.join();
    double took = seconds_since(start);
    EXPECT_EQ(answered.status, c.status) << answered.text;
    EXPECT_LT(took, c.limit);
    if (!c.error.empty()) {
      EXPECT_EQ(answered.body.value("error", ""), c.error) << answered.text;
    }
    if (c.status == 400) {
      EXPECT_FALSE(answered.body.value("error", "").empty()) << answered.text;
    }
    std::cout << "[ figures  ] account mode " << static_cast<int>(c.mode) << ": " << answered.status << " in " << took
              << " s: " << answered.body.value("error", "") << "\n";
    proxy.mode = Mode::Forward;
    // Still signed in, still serving.
    EXPECT_EQ(kivo.call("GET", "/api/sessions").status, 200);
  }
  EXPECT_EQ(kivo.call("POST", "/api/account/login", login).status, 200);
  kivo.stop();

  // No service at all (a fresh data folder: a saved sign-in would name the proxy's address): the program
  // starts and answers sign-in at once.
  TempRoot elsewhere("kivo-account-offline");
  KivoProgram offline(elsewhere.path(), "http://127.0.0.1:9");
  ASSERT_TRUE(offline.start()) << offline.log();
  auto start = std::chrono::steady_clock::now();
  Answer refused = offline.call("POST", "/api/account/login", login);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.value("error", ""), CANNOT_CONNECT);
  EXPECT_LT(seconds_since(start), 3.0);
  EXPECT_EQ(offline.call("GET", "/api/account").body.value("authenticated", true), false);
}

TEST(RemoteFaults, AModelProviderCutOffOrAnsweringABrokenBodyEndsTheRunWithItsErrorAndServesOn) {
  TempRoot root("kivo-model-faults");
  AccountService service(root.path());
  service.start();
  std::atomic<int> mode{0};
  const std::vector<std::string> answers = {
      "",  // closes without a word
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"choices\": [{\"mess",
      ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
       "{\"choices\": [{\"mess"),
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 15\r\nConnection: close\r\n\r\n<html>502</html",
      "\x16\x03\x01 not http at all\r\n\r\n",
  };
  const std::vector<std::string> expected = {"", "", "模型接口返回了无效的 JSON", "模型接口返回了无效的 JSON", ""};
  LoopbackPeer provider(
      [&](SocketHandle fd) {
        if (LoopbackPeer::read_request(fd).empty()) return;
        LoopbackPeer::send_all(fd, answers[static_cast<size_t>(mode.load())]);
      },
      "127.0.0.2");
  KivoProgram kivo(root.path(), service.url());
  ASSERT_TRUE(kivo.start()) << kivo.log();
  ASSERT_TRUE(kivo.sign_in("zhang_wei"));
  ASSERT_TRUE(kivo.use_provider(provider.origin() + "/v1"));
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    mode = static_cast<int>(i);
    std::string session = kivo.call("POST", "/api/sessions").body["id"];
    auto start = std::chrono::steady_clock::now();
    KivoProgram::Chat chat = kivo.chat(session, "你好");
    double took = seconds_since(start);
    EXPECT_EQ(chat.status, 200);
    ASSERT_FALSE(chat.names.empty()) << chat.body;
    EXPECT_EQ(chat.names.back(), "done");
    EXPECT_FALSE(chat.ok);
    EXPECT_FALSE(chat.error.empty()) << chat.body;
    if (!expected[i].empty()) {
      EXPECT_EQ(chat.error, expected[i]);
    }
    EXPECT_LT(took, 10.0);
    std::cout << "[ figures  ] provider answer " << i << ": \"" << chat.error << "\" in " << took << " s\n";
    // The conversation keeps the question; the program serves on.
    EXPECT_NE(kivo.call("GET", "/api/sessions/" + session).text.find("你好"), std::string::npos);
  }
  EXPECT_EQ(kivo.call("GET", "/api/status").status, 200);
}

// Sign-ins and refreshes straight at the service while it is killed and restarted: every refresh token
// the service answered with must work afterwards, and the program's own sign-in survives.
TEST(RemoteFaults, NoAcceptedRefreshTokenIsLostWhenTheAccountServiceIsKilled) {
  TempRoot root("kivo-account-kill");
  AccountService service(root.path());
  service.start();
  KivoProgram kivo(root.path(), service.url());
  ASSERT_TRUE(kivo.start()) << kivo.log();
  const int clients = 6;
  for (int i = 0; i < clients; ++i) ASSERT_TRUE(kivo.sign_in("user_" + std::to_string(i))) << i;
  ASSERT_TRUE(kivo.sign_in("kivo_user"));
  kivo.stop();

  auto post = [&](const std::string& path, const Json& body, uint16_t port = 0) {
    std::string text = body.dump();
    try {
      auto response = send_raw("127.0.0.1", port ? port : service.port(),
                               "POST " + path +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                   "Connection: close\r\nContent-Length: " +
                                   std::to_string(text.size()) + "\r\n\r\n" + text,
                               5000);
      return std::make_pair(response.status, kivo::core::try_parse_json(response.body).value_or(Json(nullptr)));
    } catch (const std::exception&) {
      return std::make_pair(0, Json(nullptr));
    }
  };
  // A rotation whose answer never arrives: the token the client still holds goes on working.
  {
    LoopbackPeer swallowing([&](SocketHandle fd) {
      std::string request = LoopbackPeer::read_request(fd);
      if (!request.empty()) LoopbackPeer::forward(request, service.port());
    });
    auto [status, body] = post("/api/auth/login", {{"username", "user_0"}, {"password", "a-long-password"}});
    ASSERT_EQ(status, 200);
    std::string held = body["refresh_token"];
    EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", held}}, swallowing.port()).first, 0);
    std::this_thread::sleep_for(1100ms);  // a client learns of the loss only after a while
    auto [again, renewed] = post("/api/auth/refresh", {{"refresh_token", held}});
    EXPECT_EQ(again, 200) << renewed.dump();
    if (again == 200) {
      EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", renewed["refresh_token"]}}).first, 200);
      // The old one is now spent for good once its successor has been used.
      EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", held}}).first, 401);
    }
  }

  std::vector<std::string> accepted(clients);
  std::vector<char> unanswered(clients, 0);
  std::atomic<int> refreshed{0}, signed_in{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; !stop; ++n) {
        if (accepted[i].empty() || n % 5 == 0) {
          auto [status, body] =
              post("/api/auth/login", {{"username", "user_" + std::to_string(i)}, {"password", "a-long-password"}});
          if (status == 200) {
            accepted[i] = body["refresh_token"];
            ++signed_in;
          }
          continue;
        }
        // After an answer that did not come, a client tries again once it has noticed.
        if (unanswered[i]) std::this_thread::sleep_for(1100ms);
        auto [status, body] = post("/api/auth/refresh", {{"refresh_token", accepted[i]}});
        if (status == 200) {
          accepted[i] = body["refresh_token"];
          ++refreshed;
        } else if (status == 401) {
          ADD_FAILURE() << "a refresh token answered with success was refused"
                        << (unanswered[i] ? " (its previous refresh got no answer)" : "");
          accepted[i].clear();
        }
        unanswered[i] = status == 0;
      }
    });
  }
  std::mt19937 random(7);
  const int kills = scaled(4, 20);
  for (int k = 0; k < kills; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 500)(random)));
    service.kill9();
    std::this_thread::sleep_for(50ms);
    service.start();
  }
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < clients; ++i) {
    if (accepted[i].empty()) continue;
    EXPECT_EQ(post("/api/auth/refresh", {{"refresh_token", accepted[i]}}).first, 200) << i;
  }
  std::cout << "[ figures  ] " << kills << " kills of the account service, " << signed_in << " sign-ins and "
            << refreshed << " refreshes answered with success\n";

  ASSERT_TRUE(kivo.start()) << kivo.log();
  Json status = kivo.call("GET", "/api/account").body;
  EXPECT_EQ(status.value("authenticated", false), true) << status.dump();
  EXPECT_EQ(status.value("connected", false), true) << status.dump();
}
