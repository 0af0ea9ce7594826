#pragma once
// Just enough of RFC 3986 to follow a provider's page links: split, resolve a reference, rewrite a query.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::model::url {

struct Url {
  std::string scheme;     // as written
  std::string authority;  // user info, host and port, as written
  std::string path;
  std::string query;
  std::string fragment;
  bool has_authority = false;
  bool has_query = false;
  bool has_fragment = false;
};

Url split(std::string_view text);
std::string join(const Url& url);
// The reference resolved against an absolute base address.
std::string resolve(std::string_view base, std::string_view reference);
// Same scheme and host with port (compared without case).
bool same_origin(std::string_view a, std::string_view b);

// Sets `name` to `value` in the query (an existing parameter keeps its place, a new one goes last), adds
// `limit`=100 when absent, and writes the query back in form encoding.
std::string with_page_parameter(std::string_view address, std::string_view name, std::string_view value);

}  // namespace kivo::model::url
