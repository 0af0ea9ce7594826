/*
 * Splits a path at '/' and compares the pieces with a parsed pattern, one by one. The constructor
 * parses the pattern once, through the same path_segments that splits request paths, so both sides
 * treat empty pieces alike. match changes nothing in the pattern and writes only to the caller's
 * map.
 */
#include "server/route_pattern.hpp"

#include <stdexcept>

namespace kivo::server {

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return out;
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    // The piece is pushed before this test, so a trailing '/' still yields its final empty
    // segment.
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

RoutePattern::RoutePattern(std::string_view pattern) : text_(pattern) {
  for (std::string_view part : path_segments(pattern)) {
    if (part == "{*}") {
      if (any_ != std::string::npos) throw std::invalid_argument("路由中只能有一个 {*}：" + text_);
      any_ = segments_.size();
      segments_.push_back({Kind::Any, ""});
    } else if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
      segments_.push_back({Kind::Capture, std::string(part.substr(1, part.size() - 2))});
    } else {
      segments_.push_back({Kind::Literal, std::string(part)});
    }
  }
}

bool RoutePattern::fits(const Segment& segment, std::string_view value) const {
  return segment.kind != Kind::Literal || segment.text == value;
}

bool RoutePattern::match(const std::vector<std::string_view>& segments, RouteCaptures* captures) const {
  const size_t fixed = any_ == std::string::npos ? segments_.size() : segments_.size() - 1;
  if (any_ == std::string::npos ? segments.size() != fixed : segments.size() < fixed) return false;
  // Pattern segment i takes path segment i before the "{*}", and counts from the end after it.
  const size_t head = any_ == std::string::npos ? fixed : any_;
  // The shift is how many segments "{*}" takes. "/api/sessions/{*}/{id}" against
  // "/api/sessions/a/b" has fixed 3, head 2 and shift 1, so {id} at i = 3 reads segment 3 - 1 + 1
  // = 3, "b".
  const size_t shift = segments.size() - fixed;
  auto path_index = [&](size_t i) { return i < head ? i : i - 1 + shift; };
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (i == any_) continue;
    if (!fits(segments_[i], segments[path_index(i)])) return false;
  }
  // Captures wait until the whole path has fitted, so a failed match leaves the map untouched.
  if (captures) {
    for (size_t i = 0; i < segments_.size(); ++i)
      if (segments_[i].kind == Kind::Capture) (*captures)[segments_[i].text] = std::string(segments[path_index(i)]);
  }
  return true;
}

}  // namespace kivo::server
