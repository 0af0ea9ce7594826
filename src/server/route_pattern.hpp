#pragma once
// Route paths of both programs: segments separated by '/', each literal, "{name}" (any one segment,
// captured by that name) or "{*}" (any number of segments, none too; at most one per pattern).
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::server {

using RouteCaptures = std::map<std::string, std::string, std::less<>>;

// The segments of a path after its leading '/', empty ones kept ("/a//b/" → "a", "", "b", ""); "/" and ""
// have none.
std::vector<std::string_view> path_segments(std::string_view path);

class RoutePattern {
 public:
  explicit RoutePattern(std::string_view pattern);

  // Whether the path's segments fit; the captures are added to `captures` when given and it does.
  bool match(const std::vector<std::string_view>& segments, RouteCaptures* captures = nullptr) const;
  // A path that does not start with '/' fits no pattern.
  bool match(std::string_view path, RouteCaptures* captures = nullptr) const {
    return !path.empty() && path.front() == '/' && match(path_segments(path), captures);
  }
  const std::string& text() const { return text_; }

 private:
  enum class Kind { Literal, Capture, Any };
  struct Segment {
    Kind kind;
    std::string text;  // the literal, or the capture's name
  };
  bool fits(const Segment& segment, std::string_view value) const;

  std::string text_;
  std::vector<Segment> segments_;
  size_t any_ = std::string::npos;  // index of the "{*}" segment, if there is one
};

}  // namespace kivo::server
