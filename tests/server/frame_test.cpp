/*
 * Drives a live loopback server over sockets and checks what a client gets back: status, headers,
 * error text, log lines and the failures kept in the application's error ring. Each test builds
 * its own FrameServer, so a sign-in or a deleted file in one does not reach another. Together the
 * tests fix the order of the checks: a foreign host or a bad token gives 403, then a missing
 * sign-in 401, then a bad body 400 or 503, and after that the route answers or the path is
 * unknown. Several tests rely on this order, using an unknown path's 404 as proof that the earlier
 * checks passed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "server/frame_fixture.hpp"

using kivo::core::Json;
using kivo::testing::FrameServer;
using kivo::testing::RawResponse;

namespace {

Json json_body(const RawResponse& response) { return Json::parse(response.body); }
// Gives "" when the answer has no error field, so a comparison with an expected message fails
// plainly.
std::string error_of(const RawResponse& response) { return json_body(response).value("error", ""); }

// The names are compared as one ordered list, so a header that is missing, added, repeated or
// moved fails the check. Content-Length is compared with the body in bytes, which matters for the
// Chinese messages, where a character takes several bytes.
void expect_security_headers(const RawResponse& response) {
  std::vector<std::string> names;
  for (const auto& [name, value] : response.headers) names.push_back(name);
  std::vector<std::string> expected = {"Server",
                                       "Date",
                                       "Content-Type",
                                       "Content-Length",
                                       "X-Content-Type-Options",
                                       "X-Frame-Options",
                                       "Referrer-Policy",
                                       "Content-Security-Policy"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(response.header("Server"), "Kivo/5.0.2");
  EXPECT_EQ(response.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(response.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
}

}  // namespace

TEST(Frame, StaticFilesServeTheInterfaceWithTheTokenOnlyInIndex) {
  FrameServer server;
  // The fixture's page holds the placeholder twice, so replacing just the first one would fail
  // here.
  std::string index = "<meta name=\"kivo-token\" content=\"" + server.token() + "\"><p>" + server.token() + "</p>";
  // The requests carry no token, because the page is where a browser gets it. A path that names no
  // file also gets the page, and "%2e%2e" is such a path: it is not turned into ".." and does not
  // reach secret.txt.
  for (const char* target : {"/", "/index.html", "/conversations/42", "/%2e%2e/secret.txt"}) {
    SCOPED_TRACE(target);
    RawResponse response = server.get(target, false);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, index);
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
    expect_security_headers(response);
  }
  RawResponse script = server.get("/assets/app.js", false);
  // The placeholder stays as written: a script is sent unchanged.
  EXPECT_EQ(script.body, "console.log('__KIVO_TOKEN__');");
  EXPECT_EQ(script.header("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_EQ(server.get("/logo.svg", false).header("Content-Type"), "image/svg+xml");
  // The client asks with HTTP/1.1, and the status line still says HTTP/1.0.
  EXPECT_TRUE(server.get("/", false).status_line.starts_with("HTTP/1.0 200"));
}

TEST(Frame, PathsLeavingTheWebFolderAreRefused) {
  FrameServer server;
  // Unlike the escaped form, literal dots that climb out of the folder are answered with 404 and
  // not with the page.
  for (const char* target : {"/../secret.txt", "/assets/../../secret.txt", "//../secret.txt"}) {
    SCOPED_TRACE(target);
    RawResponse response = server.get(target, false);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(error_of(response), "找不到请求的内容");
  }
  // A NUL byte in the path cannot cut the name short to somewhere outside.
  for (std::string target : {std::string("/x\0/../../secret.txt", 20), std::string("/..\0/secret.txt", 15),
                             std::string("/index.html\0", 12)}) {
    // The explicit lengths keep the NUL inside the string: a plain literal would end at it. In the
    // last case 11 characters are followed by the NUL, giving 12, and cutting there would leave
    // the valid name /index.html.
    SCOPED_TRACE(target);
    RawResponse response = server.raw("GET " + target + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(response.status, 404);
    // "outside" is the content of the fixture's secret.txt.
    EXPECT_EQ(response.body.find("outside"), std::string::npos);
  }
}

TEST(Frame, MissingIndexIsAnInputFailure) {
  FrameServer server;
  // The file goes after the server has started, so the answer also shows that the page is not
  // served from a copy made at start-up.
  std::filesystem::remove(server.web_root() / "index.html");
  RawResponse response = server.get("/", false);
  // The page itself being absent counts as a failed read, hence 400 and not the 404 of a refused
  // path.
  EXPECT_EQ(response.status, 400);
  EXPECT_FALSE(error_of(response).empty());
}

TEST(Frame, TokenAndSignInGuardTheApi) {
  FrameServer server;
  EXPECT_EQ(server.get("/api/status", false).status, 403);
  EXPECT_EQ(error_of(server.get("/api/status", false)), "未授权的本地请求");
  // The right token with one character added must fail, so a comparison of the beginning alone is
  // not enough.
  RawResponse wrong = server.request("GET", "/api/status", "", false, {{"X-Kivo-Token", server.token() + "x"}});
  EXPECT_EQ(wrong.status, 403);

  // With the right token the next check answers: 401 for the missing sign-in, in place of 403.
  RawResponse signed_out = server.get("/api/status");
  EXPECT_EQ(signed_out.status, 401);
  EXPECT_EQ(error_of(signed_out), "请先登录");
  // The message is written as UTF-8, not as \u escapes.
  EXPECT_NE(signed_out.body.find("请先登录"), std::string::npos);
  expect_security_headers(signed_out);

  server.sign_in();
  RawResponse status = server.get("/api/status");
  ASSERT_EQ(status.status, 200);
  Json body = json_body(status);
  EXPECT_EQ(body["name"], "Kivo");
  EXPECT_EQ(body["version"], "5.0.2");
  EXPECT_EQ(body["settings"]["workspace"], server.app().base_config().workspace);
  // The settings tell whether a key is configured but do not carry a field for the key itself.
  EXPECT_FALSE(body["settings"].contains("api_key"));
  EXPECT_EQ(body["settings"]["key_configured"], false);
}

TEST(Frame, UnknownRoutesByMethod) {
  FrameServer server;
  // Outside /api/ a POST needs no token but still needs a sign-in.
  EXPECT_EQ(server.request("POST", "/anything", "", false).status, 401);
  // The same request with and without a token shows the order: with it the sign-in is what is
  // missing, without it the token check answers first.
  EXPECT_EQ(server.request("DELETE", "/api/sessions/abc").status, 401);
  EXPECT_EQ(server.request("DELETE", "/api/sessions/abc", "", false).status, 403);
  // PATCH needs the token outside /api/ as well, where a POST gets past that check to the sign-in.
  EXPECT_EQ(server.request("PATCH", "/x", "", false).status, 403);

  server.sign_in();
  // An unknown GET falls through to the page even under /api/, so the caller sees 200 and HTML,
  // not a JSON error.
  RawResponse unknown_get = server.get("/api/nothing-here");
  EXPECT_EQ(unknown_get.status, 200);
  EXPECT_NE(unknown_get.body.find(server.token()), std::string::npos);
  for (const char* method : {"POST", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    RawResponse response = server.request(method, "/api/nothing-here");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(error_of(response), "找不到请求的内容");
  }
  EXPECT_EQ(server.request("POST", "/anything", "", false).status, 404);
  // A method the server does not handle gives 501 although the path exists for GET.
  EXPECT_EQ(server.request("PUT", "/api/status").status, 501);
}

// Under the team prefix, only the rows are team routes: any other path is unknown like any other, the
// page for a GET, 404 for the other methods, and nothing of it reaches the account service.
TEST(Frame, TeamPathsNoRowHasAreUnknownPaths) {
  FrameServer server;
  server.sign_in();
  struct Case {
    const char* method;
    const char* path;
  };
  for (const Case& c : std::vector<Case>{{"GET", "/api/team/unknown"},
                                         {"GET", "/api/team/agents/a1"},
                                         {"GET", "/api/team/admin/member-data"},
                                         {"GET", "/api/enterprise/upload-chat"},
                                         {"POST", "/api/team/unknown"},
                                         {"POST", "/api/team/members/m1/recycle"},
                                         {"POST", "/api/team/agents/a1/restore/"},
                                         {"POST", "/api/enterprise/context"},
                                         {"PATCH", "/api/team/projects/p1"},
                                         {"PATCH", "/api/team/tasks"},
                                         {"DELETE", "/api/team/members"},
                                         {"DELETE", "/api/team/projects/p1"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The other methods send a valid empty object, so the body rules cannot be what refuses them.
    RawResponse response = server.request(c.method, c.path, std::string(c.method) == "GET" ? "" : "{}");
    if (std::string(c.method) == "GET") {
      EXPECT_EQ(response.status, 200);
      EXPECT_NE(response.body.find(server.token()), std::string::npos);
    } else {
      EXPECT_EQ(response.status, 404);
      EXPECT_EQ(error_of(response), "找不到请求的内容");
    }
  }
  // A failed account call would be recorded under "account", so an empty ring is the sign that
  // none was made. The 404 answers themselves leave no entry.
  EXPECT_TRUE(server.app().error_ring().entries().empty());
}

// A member is named by the last segment of its path, however many come before it, and may be empty.
TEST(Frame, MemberRowsTakeTheLastSegmentAsTheId) {
  FrameServer server;
  server.sign_in();
  // The ids here are "", "nothing", "b" and "c". The message is the session route's own, different
  // from the one for unknown paths, which proves that the row matched and looked the id up.
  for (const char* path : {"/api/sessions/", "/api/sessions/nothing", "/api/sessions/a/b", "/api/sessions//c"}) {
    SCOPED_TRACE(path);
    RawResponse detail = server.get(path);
    EXPECT_EQ(detail.status, 404);
    EXPECT_EQ(error_of(detail), "找不到这段对话");
  }
  // Without the trailing slash the path is the list, not a member with an empty id.
  EXPECT_EQ(server.get("/api/sessions").status, 200);
  // Deleting something that does not exist is not an error: the answer is 200 with ok set to
  // false, where reading it would give 404.
  for (const char* path : {"/api/sessions/", "/api/memories/a/b", "/api/schedules/x"}) {
    SCOPED_TRACE(path);
    RawResponse deleted = server.request("DELETE", path);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(json_body(deleted)["ok"], false);
  }
  // Only a real member is deleted, reached through any number of segments before its id.
  Json created = json_body(server.request("POST", "/api/sessions", "{}"));
  const std::string id = created["id"];
  EXPECT_EQ(server.get("/api/sessions/x/y/" + id).status, 200);
  EXPECT_EQ(json_body(server.request("DELETE", "/api/sessions/x/" + id))["ok"], true);
  // The earlier read of this id gave 200, so the 404 now comes from the deletion through the
  // longer path.
  EXPECT_EQ(server.get("/api/sessions/" + id).status, 404);
}

TEST(Frame, BodyRules) {
  FrameServer server;
  server.sign_in();
  // Header and body are given separately, so a case can announce a length that has nothing to do
  // with what it sends. The length header brings its own line end, which lets "" leave the header
  // out. No route has this path, so 404 means the body was accepted and 400 that it was refused.
  auto post_raw = [&](const std::string& length_header, const std::string& body) {
    return server.raw("POST /api/nowhere HTTP/1.1\r\nX-Kivo-Token: " + server.token() + "\r\n" + length_header +
                      "\r\n" + body);
  };
  struct Case {
    const char* name;
    std::string length_header;
    std::string body;
    int status;
    std::string error;
  };
  // Where a body is sent, the length is its exact byte count: "[1, 2]" and a line feed make 7. The
  // too-large case is one byte over the limit of 18000000 and sends nothing, so it is refused from
  // the header alone. In the UTF-8 case the quote is byte 0, which puts 0xff at position 1. An
  // absent length counts as an empty body and is accepted.
  std::vector<Case> cases = {
      {"not a number", "Content-Length: abc\r\n", "", 400, "invalid literal for int() with base 10: 'abc'"},
      {"negative", "Content-Length: -5\r\n", "", 400, "请求内容长度无效"},
      {"too large", "Content-Length: 18000001\r\n", "", 400, "请求内容过大"},
      {"not an object", "Content-Length: 7\r\n", "[1, 2]\n", 400, "JSON 请求内容必须是一个对象"},
      {"not utf-8", "Content-Length: 4\r\n", "\"\xff\"\n", 400,
       "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
      {"empty body", "", "", 404, "找不到请求的内容"},
      {"object", "Content-Length: 8\r\n", "{\"a\": 1}", 404, "找不到请求的内容"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawResponse response = post_raw(c.length_header, c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(error_of(response), c.error);
  }
  // Invalid JSON is refused with the parser's message.
  RawResponse broken = post_raw("Content-Length: 5\r\n", "{\"a\":");
  // The five bytes announced are all sent, so the failure comes from the unfinished object and not
  // from a short read.
  EXPECT_EQ(broken.status, 400);
  EXPECT_FALSE(error_of(broken).empty());
  // Failures of POST bodies are recorded for the diagnostics report.
  EXPECT_GE(server.app().error_ring().entries().size(), 5u);
  EXPECT_EQ(server.app().error_ring().entries().front().component, "application");
}

TEST(Frame, BodyOfExactlyTheLimitIsRead) {
  FrameServer server;
  server.sign_in();
  // The text around the filler takes 9 bytes, 7 before it and 2 after, so the body comes to
  // exactly 18000000. One more byte would be refused, as the body rules above show.
  std::string body = "{\"a\": \"" + std::string(18000000 - 9, 'x') + "\"}";
  ASSERT_EQ(body.size(), 18000000u);
  // The unknown path's 404 is the success here: a refused body would have given 400.
  EXPECT_EQ(server.request("POST", "/api/nowhere", body).status, 404);
}

TEST(Frame, ForeignHostNamesAreRefused) {
  FrameServer server;
  struct Case {
    std::string host_line;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"Host: evil.example\r\n", 403},
                                         {"Host: evil.example:8765\r\n", 403},
                                         {"Host: 127.0.0.1.evil.example\r\n", 403},
                                         {"Host: 127.0.0.1:8765\r\n", 200},
                                         {"Host: LOCALHOST:1\r\n", 200},
                                         {"Host: [::1]:8765\r\n", 200},
                                         {"", 200}}) {
    SCOPED_TRACE(c.host_line);
    RawResponse response = server.raw("GET / HTTP/1.0\r\n" + c.host_line + "\r\n");
    EXPECT_EQ(response.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(error_of(response), "未授权的本地请求");
    }
  }
}

namespace {

// A template because a throw uses the static type: taking a common base here would slice the error
// and lose the type that the mapping depends on. The return type is spelled out since a body that
// just throws would be deduced as void.
template <typename Error>
kivo::server::Operation throwing(Error error) {
  return [error](kivo::server::RouteCall&) -> kivo::server::Answer { throw error; };
}

std::vector<kivo::server::Route> failing_routes() {
  using kivo::server::Route;
  std::vector<Route> routes;
  auto add = [&](std::string_view method, std::string_view path, kivo::server::Operation operation) {
    Route route;
    route.method = method;
    route.path = path;
    route.operation = std::move(operation);
    routes.push_back(std::move(route));
  };
  // The same failures are registered for three methods because recording differs between them, as
  // FailureMappingByMethod checks.
  for (std::string_view method : {"GET", "POST", "DELETE"}) {
    add(method, "/api/fail/account404", throwing(kivo::core::AccountError("服务器拒绝", 404, true)));
    add(method, "/api/fail/account401", throwing(kivo::core::AccountError("登录已过期", 401, false)));
    add(method, "/api/fail/account429", throwing(kivo::core::AccountError("太频繁", 429, true)));
    add(method, "/api/fail/model", throwing(kivo::core::ModelError("模型出错")));
    add(method, "/api/fail/update", throwing(kivo::core::UpdateError("更新出错")));
    add(method, "/api/fail/input", throwing(kivo::core::InvalidInput("输入无效")));
    add(method, "/api/fail/io", throwing(kivo::core::IoError("读写失败")));
  }
  // Account routes answer without a sign-in, so their 401 can report a lost sign-in.
  for (Route& route : routes)
    if (route.path == "/api/fail/account401") route.gate = kivo::server::Gate::Public;
  // The one route here that succeeds: it has its own status, 201, and sends the parsed body back,
  // which shows what the server made of the bytes.
  Route created;
  created.method = "POST";
  created.path = "/api/created";
  created.status = 201;
  created.operation = [](kivo::server::RouteCall& call) -> kivo::server::Answer { return Json{{"echo", call.body}}; };
  routes.push_back(created);
  return routes;
}

}  // namespace

TEST(Frame, FailureMappingByMethod) {
  // Static, so the table is built once and outlives the server that is given it.
  static const std::vector<kivo::server::Route> routes = failing_routes();
  FrameServer server(routes);
  server.sign_in();
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string component;  // "" when not recorded
  };
  // An account failure keeps 401 and 429, while the service's 404 becomes 400, so it cannot be
  // mistaken for an unknown local path. Model failures give 502. Input and IO failures are
  // recorded for POST and DELETE but not for GET, while account and update failures are recorded
  // for GET too.
  std::vector<Case> cases = {
      {"GET", "account404", 400, "account"},
      {"POST", "account404", 400, "account"},
      {"DELETE", "account404", 400, "account"},
      {"GET", "account429", 429, "account"},
      {"GET", "account401", 401, "account"},
      {"POST", "model", 502, "model"},
      {"GET", "update", 400, "update"},
      {"POST", "update", 400, "update"},
      {"GET", "input", 400, ""},
      {"POST", "input", 400, "application"},
      {"DELETE", "input", 400, "application"},
      {"GET", "io", 400, ""},
      {"POST", "io", 400, "application"},
      {"DELETE", "io", 400, "application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Entries pile up over the loop, so each case is judged by the difference: one more, or none.
    size_t before = server.app().error_ring().entries().size();
    RawResponse response = server.request(c.method, "/api/fail/" + c.path);
    EXPECT_EQ(response.status, c.status);
    auto entries = server.app().error_ring().entries();
    if (c.component.empty()) {
      EXPECT_EQ(entries.size(), before);
    } else {
      // Fatal, because back() on an empty list would be undefined.
      ASSERT_EQ(entries.size(), before + 1);
      EXPECT_EQ(entries.back().component, c.component);
    }
  }
  Json account = json_body(server.request("GET", "/api/fail/account404"));
  // The whole object is compared. The account is still signed in here, so a retry is offered but
  // no new sign-in.
  EXPECT_EQ(account, (Json{{"error", "服务器拒绝"}, {"reauth_required", false}, {"retryable", true}}));

  // A signed-out account after a 401 asks the page to sign in again.
  server.sign_out();
  // The route's public gate lets this call through while signed out. Behind the normal gate the
  // sign-in check would answer 401 itself and the operation would not run.
  RawResponse unauthorised = server.request("POST", "/api/fail/account401");
  EXPECT_EQ(unauthorised.status, 401);
  EXPECT_EQ(json_body(unauthorised)["reauth_required"], true);

  server.sign_in();
  RawResponse created = server.request("POST", "/api/created", "{\"名字\": \"值\"}");
  EXPECT_EQ(created.status, 201);
  // Compared as exact bytes: the names and values come back as UTF-8, not as escapes, with a space
  // after each colon.
  EXPECT_EQ(created.body, "{\"echo\": {\"名字\": \"值\"}}");
}

TEST(Frame, RepeatedFramingHeadersAndTransferEncodingsAreRefused) {
  static const std::vector<kivo::server::Route> routes = failing_routes();
  FrameServer server(routes);
  server.sign_in();
  // The head is left open, without its blank line, so that a case can add its own headers and
  // body.
  std::string post = "POST /api/created HTTP/1.1\r\nX-Kivo-Token: " + server.token() + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string error;  // "" for the route's own answer
  };
  // The first case shows that the common start is acceptable, so the refusals come from what the
  // others add. Repeats are found whatever the letter case, and are refused even if the values
  // agree: two different lengths would leave open where the body ends. A list such as "2, 2"
  // counts as a repeat. A transfer encoding is refused with or without a length beside it.
  std::vector<Case> cases = {
      {"one of each", post + "Host: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", 201, ""},
      {"two Host headers, ours first", post + "Host: 127.0.0.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\n{}",
       400, "请求头重复：Host"},
      {"two Host headers on a page request", "GET / HTTP/1.0\r\nHost: localhost\r\nhost: evil.example\r\n\r\n", 400,
       "请求头重复：Host"},
      {"two equal lengths", post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400,
       "请求头重复：Content-Length"},
      {"two lengths, the first one short", post + "Content-Length: 2\r\ncontent-length: 9\r\n\r\n{}", 400,
       "请求头重复：Content-Length"},
      {"a list of lengths", post + "Content-Length: 2, 2\r\n\r\n{}", 400, "请求头重复：Content-Length"},
      {"a chunked body", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
       "请求需要 Content-Length"},
      {"a chunked body beside a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}", 400,
       "请求需要 Content-Length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawResponse response = server.raw(c.bytes);
    EXPECT_EQ(response.status, c.status);
    // The 201 has no error to compare, and after a wrong status the body may be something other
    // than an error object.
    if (c.error.empty() || response.status != c.status) continue;
    EXPECT_EQ(error_of(response), c.error);
    expect_security_headers(response);
  }
}

TEST(Frame, ABodyBeyondTheBudgetGetsOneBusyAnswerBeforeItIsRead) {
  // The held request takes 800 of the 1000 bytes, so the next one, at 300, would make 1100 and has
  // to be turned away, although it would fit by itself. The idle timeout must outlast the steps
  // below, or the share would be given back too early.
  FrameServer server(kivo::server::route_table(), [](kivo::server::ServerLimits& limits) {
    limits.body_budget = 1000;
    limits.idle_timeout = std::chrono::seconds(3);
  });
  server.sign_in();
  // A body that is announced but never finished holds its share while the server waits for the rest.
  kivo::testing::SocketHandle holder = kivo::testing::connect_to("127.0.0.1", server.port());
  // Just the first 6 of the 800 announced bytes are sent. The path lies outside /api/, so no token
  // is needed, but without the sign-in above it would be refused before its body counted.
  std::string held = "POST /outside-the-api HTTP/1.0\r\nContent-Length: 800\r\n\r\n{\"a\": ";
  ASSERT_EQ(kivo::testing::send_some(holder, held.data(), held.size()), static_cast<long>(held.size()));
  // Nothing signals that the share has been taken, so the server gets a moment to read the head.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::testing::internal::CaptureStdout();
  // The 300 bytes are not sent, so an answer shows that the refusal came before any reading.
  RawResponse busy =
      server.raw("POST /api/sessions HTTP/1.0\r\nX-Kivo-Token: " + server.token() + "\r\nContent-Length: 300\r\n\r\n");
  std::string log = ::testing::internal::GetCapturedStdout();
  // Closed after the log is captured: the holder keeps its share until the second request is
  // answered, and its own log line stays out of the comparison.
  kivo::testing::close_socket(holder);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(error_of(busy), "服务繁忙，请稍后再试");
  expect_security_headers(busy);
  // The search starts at position 1 to pass over the first status line. Finding another would mean
  // a second answer on the same connection.
  EXPECT_EQ(busy.raw.find("HTTP/1.0", 1), std::string::npos) << "answered twice: " << busy.raw;
  EXPECT_EQ(log, "[Kivo] 127.0.0.1 \"POST /api/sessions HTTP/1.0\" 503 -\n");
}

TEST(Frame, RequestsOfUnusualShapeAreAnsweredWithoutWaiting) {
  FrameServer server;
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  // Line ends may be bare or mixed. An absolute-form target does not begin with /api/, so it gets
  // the page without a token. "Host : evil.example" gives 400 and not 403: the line is refused as
  // malformed, not tidied into a Host header. The last head has no end at all, so it must be
  // refused by its size.
  std::vector<Case> cases = {
      {"bare LF line ends", "GET / HTTP/1.0\n\n", 200},
      {"mixed line ends", "GET / HTTP/1.0\r\nHost: 127.0.0.1\n\r\n", 200},
      {"absolute-form target stays outside the API", "GET http://127.0.0.1/api/status HTTP/1.1\r\n\r\n", 200},
      {"no version", "GET /\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.0\r\nbroken\r\n\r\n", 400},
      {"blank before the colon", "GET / HTTP/1.0\r\nHost : evil.example\r\n\r\n", 400},
      {"bare CR in a name", "GET / HTTP/1.0\r\n\rHost: evil.example\r\n\r\n", 400},
      {"control byte in a name", "GET / HTTP/1.0\r\nX-A\x01: b\r\n\r\n", 400},
      {"head beyond the limit", "GET / HTTP/1.0\r\nX-Long: " + std::string(70000, 'a'), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    RawResponse response = kivo::testing::send_raw("127.0.0.1", server.port(), c.bytes, 3000);
    EXPECT_EQ(response.status, c.status);
    // The bound tells an immediate answer from one given when a read times out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
}

TEST(Frame, HeadGetsTheRefusalWithoutABody) {
  FrameServer server;
  RawResponse response = server.raw("HEAD / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(response.status, 501);
  EXPECT_EQ(response.body, "");
  // The length still describes the body that was left out, so it is not zero while the body is
  // empty.
  EXPECT_NE(response.header("Content-Length"), "0");
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
}

TEST(Frame, OneLogLinePerAnsweredRequestWithControlCharactersEscaped) {
  FrameServer server;
  ::testing::internal::CaptureStdout();
  server.get("/", false);
  server.get("/api/status", false);
  // An escape sequence and a carriage return, which could change a terminal's display if logged
  // raw. The log shows them as \x1b and \x0d, and the path, being unknown, still gets the page.
  server.raw("GET /a\x1b[2Jb\rc HTTP/1.0\r\n\r\n");
  // A request line that cannot be parsed is logged as it came, with its 400.
  server.raw("GET /only-two-words\r\n\r\n");
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log,
            "[Kivo] 127.0.0.1 \"GET / HTTP/1.1\" 200 -\n"
            "[Kivo] 127.0.0.1 \"GET /api/status HTTP/1.1\" 403 -\n"
            "[Kivo] 127.0.0.1 \"GET /a\\x1b[2Jb\\x0dc HTTP/1.0\" 200 -\n"
            "[Kivo] 127.0.0.1 \"GET /only-two-words\" 400 -\n");
}

TEST(Frame, AWrongTokenIsRefusedBeforeTheBodyIsRead) {
  FrameServer server;
  server.sign_in();
  // The announced body never comes: reading it would wait, and its size would be refused with 400.
  for (const char* length : {"100", "18000001"}) {
    SCOPED_TRACE(length);
    auto started = std::chrono::steady_clock::now();
    RawResponse response = server.raw(
        std::string("POST /api/sessions HTTP/1.0\r\nX-Kivo-Token: nope\r\nContent-Length: ") + length + "\r\n\r\n");
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(error_of(response), "未授权的本地请求");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  // PATCH and DELETE check the sign-in before the body too.
  server.sign_out();
  // The token is right and the body is missing, so 401 shows that the sign-in was checked without
  // waiting for the 100 bytes.
  RawResponse patch = server.raw("PATCH /api/team/tasks/1 HTTP/1.0\r\nX-Kivo-Token: " + server.token() +
                                 "\r\nContent-Length: 100\r\n\r\n");
  EXPECT_EQ(patch.status, 401);
}
