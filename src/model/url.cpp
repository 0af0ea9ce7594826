/*
 * Takes addresses apart, resolves links against them and rewrites their queries. split() cuts a
 * text into a Url and join() puts one together again; the other public functions are built on
 * split(). The has_ flags tell an absent part from an empty one, so an address ending in a bare
 * "?" keeps it. Percent escapes stay as written except in with_page_parameter(), which decodes and
 * encodes the query again.
 */
#include "model/url.hpp"

#include "core/http_client.hpp"
#include "core/text.hpp"

namespace kivo::model::url {

namespace {

// A scheme begins with a letter; digits and the three signs count only after it.
bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  std::string in(input);
  std::string out;
  // Each round shortens `in`, so the loop ends. For "/a/b/../c", "/a" and "/b" move to `out`,
  // "/../c" becomes "/c" and takes "/b" away again, and the result is "/a/c".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      // Two characters go, not three: the second slash stays to open the next segment.
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? "/" : in.substr(3);
      // The last segment goes together with its slash. When none is left, the ".." has no effect,
      // so "/../a" gives "/a".
      const size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search starts behind a leading slash, so that slash moves along with its segment
      // instead of ending it at length zero.
      const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

// "/v1/models" with "page2" gives "/v1/page2". A base with a host but no path needs the added
// slash, or the reference would run into the host name.
std::string merge(const Url& base, const std::string& reference_path) {
  if (base.has_authority && base.path.empty()) return "/" + reference_path;
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return reference_path;
  return base.path.substr(0, slash + 1) + reference_path;
}

std::string form_encode(std::string_view text) { return core::text::replace_all(core::url_encode(text), "%20", "+"); }

}  // namespace

// The fragment is cut off first and the query second, because a "?" behind "#" belongs to the
// fragment, and a ":" or "/" inside either must not be read as part of the scheme or path.
Url split(std::string_view text) {
  Url url;
  std::string_view rest = text;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    url.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
    url.query = std::string(rest.substr(mark + 1));
    url.has_query = true;
    rest = rest.substr(0, mark);
  }
  // The colon ends a scheme only when everything before it fits one: "page/a:b" stays a path,
  // while "localhost:8080" reads as the scheme "localhost".
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    bool valid = true;
    for (size_t i = 0; i < colon && valid; ++i) valid = is_scheme_char(rest[i], i == 0);
    if (valid && rest.substr(0, colon).find('/') == std::string_view::npos) {
      url.scheme = std::string(rest.substr(0, colon));
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const size_t slash = rest.find('/');
    url.authority = std::string(rest.substr(0, slash));
    url.has_authority = true;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  url.path = std::string(rest);
  return url;
}

std::string join(const Url& url) {
  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (url.has_authority) out += "//" + url.authority;
  out += url.path;
  if (url.has_query) out += "?" + url.query;
  if (url.has_fragment) out += "#" + url.fragment;
  return out;
}

std::string resolve(std::string_view base_text, std::string_view reference_text) {
  const Url base = split(base_text);
  const Url ref = split(reference_text);
  Url target;
  if (!ref.scheme.empty()) {
    target = ref;
    target.path = remove_dot_segments(ref.path);
  } else {
    target.scheme = base.scheme;
    if (ref.has_authority) {
      target.authority = ref.authority;
      target.has_authority = true;
      target.path = remove_dot_segments(ref.path);
      target.query = ref.query;
      target.has_query = ref.has_query;
    } else {
      target.authority = base.authority;
      target.has_authority = base.has_authority;
      if (ref.path.empty()) {
        target.path = base.path;
        target.query = ref.has_query ? ref.query : base.query;
        target.has_query = ref.has_query || base.has_query;
      } else {
        target.path = remove_dot_segments(ref.path.starts_with('/') ? ref.path : merge(base, ref.path));
        target.query = ref.query;
        target.has_query = ref.has_query;
      }
    }
    // The base's own fragment is never carried over.
    target.fragment = ref.fragment;
    target.has_fragment = ref.has_fragment;
  }
  return join(target);
}

bool same_origin(std::string_view a, std::string_view b) {
  const Url x = split(a);
  const Url y = split(b);
  return x.has_authority && y.has_authority && core::text::ascii_lower(x.scheme) == core::text::ascii_lower(y.scheme) &&
         core::text::ascii_lower(x.authority) == core::text::ascii_lower(y.authority);
}

// Setting "after" to "9" in "q=a&after=1&after=2" gives "q=a&after=9&limit=100".
std::string with_page_parameter(std::string_view address, std::string_view name, std::string_view value) {
  Url url = split(address);
  std::vector<std::pair<std::string, std::string>> params;
  for (const std::string& piece : core::text::split(url.query, '&')) {
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    std::string key = core::form_decode(piece.substr(0, eq));
    // A piece without "=" is a name with an empty value and is written back as "name=".
    std::string val = eq == std::string::npos ? "" : core::form_decode(piece.substr(eq + 1));
    params.emplace_back(std::move(key), std::move(val));
  }
  bool replaced = false;
  bool has_limit = false;
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [key, val] : params) {
    if (key == name) {
      if (replaced) continue;  // one value per name, in the place of the first
      val = std::string(value);
      replaced = true;
    }
    if (key == "limit") has_limit = true;
    kept.emplace_back(std::move(key), std::move(val));
  }
  if (!replaced) kept.emplace_back(std::string(name), std::string(value));
  // has_limit is set only in the loop above, so the test on `name` prevents a second limit when
  // "limit" itself was just appended.
  if (!has_limit && name != "limit") kept.emplace_back("limit", "100");

  std::string query;
  for (const auto& [key, val] : kept) {
    if (!query.empty()) query += "&";
    query += form_encode(key) + "=" + form_encode(val);
  }
  url.query = query;
  url.has_query = true;
  return join(url);
}

}  // namespace kivo::model::url
