// The request head reader and the route patterns of the shared server, on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http_server.hpp"
#include "server/route_pattern.hpp"

namespace kivo::server {
namespace {

// The head at the start of `bytes`, parsed; false when there is none or it is refused.
bool parse(const std::string& bytes, Request& request) {
  // A length of 0 means no head was found: the parser is then not called and `request` stays as
  // the caller passed it.
  const size_t length = request_head_length(bytes);
  // Only the first `length` bytes reach the parser, so whatever follows the head cannot influence
  // it. The view borrows from `bytes`, which outlives the call.
  return length > 0 && parse_request_head(std::string_view(bytes).substr(0, length), request);
}

TEST(RequestHead, FieldsAndTargetComeBackAsSent) {
  struct Case {
    const char* name;
    std::string head;
    std::string method, target, path, query;
    core::Headers headers;
  };
  std::vector<Case> cases = {
      {"plain",
       "GET /api/x?a=b#f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "GET",
       "/api/x?a=b#f",
       "/api/x",
       "a=b",
       {{"Host", "127.0.0.1"}}},
      {"bare LF", "POST /x HTTP/1.0\ncontent-length: 2\n\n", "POST", "/x", "/x", "", {{"content-length", "2"}}},
      // Framing fields reach the frame under the name sent, whatever the parser would make of their value.
      {"framing fields",
       "POST /x HTTP/1.1\r\nContent-Length: abc\r\nTransfer-Encoding: chunked\r\n\r\n",
       "POST",
       "/x",
       "/x",
       "",
       {{"Content-Length", "abc"}, {"Transfer-Encoding", "chunked"}}},
      // A name that looks like the reader's own stand-in for a framing field is an ordinary field.
      {"stand-in lookalike",
       "GET / HTTP/1.1\r\nKivo-Frame-Content-Length: 5\r\nkivo-frame-x: y\r\n\r\n",
       "GET",
       "/",
       "/",
       "",
       {{"Kivo-Frame-Content-Length", "5"}, {"kivo-frame-x", "y"}}},
      // Control bytes of the target are kept, and so is every '%' beside them.
      {"control bytes and escapes",
       "GET /a%41\x01\tb%?q=%0D\r HTTP/1.0\r\n\r\n",
       "GET",
       "/a%41\x01\tb%?q=%0D\r",
       "/a%41\x01\tb%",
       "q=%0D\r",
       {}},
      {"blanks around values",
       "GET / HTTP/1.1\r\nX-A:  \t v \t\r\nX-B: \xe3\x80\x80w\xe3\x80\x80\r\n\r\n",
       "GET",
       "/",
       "/",
       "",
       {{"X-A", "v"}, {"X-B", "w"}}},
      {"folded value", "GET / HTTP/1.1\r\nX-A: one\r\n  two\r\n\r\n", "GET", "/", "/", "", {{"X-A", "one two"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each case, so no field or header left by the case before can satisfy a
    // comparison.
    Request request;
    ASSERT_TRUE(parse(c.head, request));
    EXPECT_EQ(request.method, c.method);
    // The target keeps its fragment while path and query lose it: "/api/x?a=b#f" stays whole here,
    // but gives "/api/x" and "a=b" below.
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    // Values are compared after trimming and unfolding. The bytes e3 80 80 around "w" are the
    // UTF-8 form of U+3000, a blank outside ASCII that must go as well, and a continuation line
    // joins the value with a single space: "one", then "  two", gives "one two".
    EXPECT_EQ(request.headers, c.headers);
  }
}

TEST(RequestHead, MalformedHeadsAreRefusedWithTheRequestLineKept) {
  struct Case {
    const char* name;
    std::string head;
    std::string request_line;
  };
  std::vector<Case> cases = {
      {"two words", "GET /only-two-words\r\n\r\n", "GET /only-two-words"},
      {"not HTTP", "GET / FTP/1.0\r\n\r\n", "GET / FTP/1.0"},
      {"name not a token", "GET / HTTP/1.0\r\nHost : x\r\n\r\n", "GET / HTTP/1.0"},
      {"bare CR before a name", "GET / HTTP/1.0\r\n\rHost: x\r\n\r\n", "GET / HTTP/1.0"},
      {"no colon", "GET / HTTP/1.0\r\nbroken\r\n\r\n", "GET / HTTP/1.0"},
      {"empty name", "GET / HTTP/1.0\r\n: x\r\n\r\n", "GET / HTTP/1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    EXPECT_FALSE(parse(c.head, request));
    // This also tells a refusal by the parser from a head that was never found. In the second case
    // `parse` returns before the parser runs, and nothing would have filled in the request line.
    EXPECT_EQ(request.request_line, c.request_line);
  }
}

TEST(RoutePatternTest, SegmentsCapturesAndTheSwallowingSegment) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    RouteCaptures captures;
  };
  // A named segment takes exactly one segment, which may be empty: "/api/devices/" gives an empty
  // id, while "/api/devices" lacks the segment and does not match. `{*}` takes any number of
  // segments, including none: for "/api/sessions/a/b/c" it swallows "a/b" and leaves "c" for the
  // id.
  std::vector<Case> cases = {
      {"/api/status", "/api/status", true, {}},
      {"/api/status", "/api/status/", false, {}},
      {"/api/status", "/api//status", false, {}},
      {"/api/status", "api/status", false, {}},
      {"/api/devices/{id}", "/api/devices/abc", true, {{"id", "abc"}}},
      {"/api/devices/{id}", "/api/devices/", true, {{"id", ""}}},
      {"/api/devices/{id}", "/api/devices/a/b", false, {}},
      {"/api/devices/{id}", "/api/devices", false, {}},
      {"/a/{x}/b/{y}", "/a/1/b/2", true, {{"x", "1"}, {"y", "2"}}},
      {"/a/{x}/b/{y}", "/a/1/c/2", false, {}},
      {"/api/sessions/{*}/{id}", "/api/sessions/abc", true, {{"id", "abc"}}},
      {"/api/sessions/{*}/{id}", "/api/sessions/a/b/c", true, {{"id", "c"}}},
      {"/api/sessions/{*}/{id}", "/api/sessions//c", true, {{"id", "c"}}},
      {"/api/sessions/{*}/{id}", "/api/sessions/", true, {{"id", ""}}},
      {"/api/sessions/{*}/{id}", "/api/sessions", false, {}},
      {"/api/sessions/{*}/{id}", "/api/other/abc", false, {}},
      {"/x/{*}/purge", "/x/purge", true, {}},
      {"/x/{*}/purge", "/x/a/b/purge", true, {}},
      {"/x/{*}/purge", "/x/a/b", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
    RouteCaptures captures;
    EXPECT_EQ(RoutePattern(c.pattern).match(c.path, &captures), c.matches);
    // Compared for failed matches too, which must hand back no captures: "/a/1/c/2" fits `{x}`
    // with "1" before it fails at "c", yet the expected list is empty.
    EXPECT_EQ(captures, c.captures);
  }
  // With two swallowing segments a path could be divided between them in several ways, so the
  // pattern is refused on construction, before any path is matched.
  EXPECT_THROW(RoutePattern("/a/{*}/{*}"), std::invalid_argument);
}

}  // namespace
}  // namespace kivo::server
