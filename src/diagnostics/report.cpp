/*
 * Builds the diagnostics report as JSON and masks personal data in free text. build_report picks
 * settings by name instead of copying the whole object, so a new setting stays out until it is
 * added here. Error messages go through redact, and the server URL is reduced to scheme, host and
 * port. The rule list is the only state kept between calls; it is built once and then only read.
 */
#include "diagnostics/report.hpp"

#include <cstdlib>

#include "config/config.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "platform/system_info.hpp"

namespace kivo::diagnostics {

namespace {

using core::Json;

struct Redaction {
  core::Regex pattern;
  // The replacement; "$1" stands for the first group as written.
  std::string replacement;
};

const std::vector<Redaction>& redactions() {
  // Compiling the patterns is done once, on first use; initialisation of a local static is
  // thread-safe. The order matters, because each rule works on the text the previous one left.
  static const std::vector<Redaction> rules = [] {
    std::vector<Redaction> list;
    auto add = [&](const char* pattern, const char* replacement) {
      list.push_back({core::Regex(pattern, core::Regex::Case::Insensitive), replacement});
    };
    add(R"(\bBearer\s+[A-Za-z0-9._~-]+)", "Bearer [已脱敏]");
    // Needs at least 12 characters after the dash, so a short word such as "key-value" stays
    // readable.
    add(R"(\b(?:sk|key)-[A-Za-z0-9_-]{12,}\b)", "[API Key 已脱敏]");
    // The value ends at white space or '&', so "Token=abc&x=1" becomes "Token=[已脱敏]&x=1", with the
    // name in its original case.
    add(R"(\b(api[_-]?key|password|token|secret)=([^\s&]+))", "$1=[已脱敏]");
    // Only the part up to the user name is replaced; the rest of the path remains.
    add(R"([A-Z]:\\Users\\[^\\\s]+)", "%USERPROFILE%");
    add(R"(/home/[^/\s]+)", "$HOME");
    add(R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", "[邮箱已脱敏]");
    return list;
  }();
  return rules;
}

std::string apply_rule(const Redaction& rule, const std::string& text) {
  std::string out;
  size_t position = 0;
  for (const auto& match : rule.pattern.find_all(text)) {
    // Copies the untouched text between the previous match and this one.
    out.append(text, position, match.begin - position);
    std::string replacement = rule.replacement;
    // "$1" is recognised only at the start of a replacement. "$HOME" does not match it and is
    // inserted literally.
    if (rule.replacement.rfind("$1", 0) == 0 && match.groups.size() > 1 && match.groups[1])
      replacement = *match.groups[1] + rule.replacement.substr(2);
    out += replacement;
    position = match.end;
  }
  // Adds the tail after the last match, or the whole text when nothing matched.
  out.append(text, position, std::string::npos);
  return out;
}

// A missing setting appears as null, so the report keeps the same keys.
Json setting_or_null(const Json& settings, const char* name) {
  const Json* value = core::json::find(settings, name);
  return value ? *value : Json(nullptr);
}

// Works on the authority part alone, so path, query and user information are dropped:
// "u:p@Host:8443" gives host "host" and port 8443. A text without "://" gives empty strings and a
// null port.
Json connectivity(const std::string& server_url) {
  std::string scheme, host;
  Json port = nullptr;
  size_t scheme_end = server_url.find("://");
  if (scheme_end != std::string::npos) {
    scheme = core::text::ascii_lower(server_url.substr(0, scheme_end));
    std::string authority = server_url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Cuts at the last '@', so one inside the user information does not end up in the host.
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string port_text;
    // A bracketed IPv6 host contains colons itself, so the closing bracket marks its end:
    // "[::1]:8080" gives "::1" and "8080".
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
        port_text = authority.substr(close + 2);
    } else {
      size_t colon = authority.rfind(':');
      // Without a colon the position is npos and the whole authority is the host.
      host = authority.substr(0, colon);
      if (colon != std::string::npos) port_text = authority.substr(colon + 1);
    }
    host = core::text::ascii_lower(host);
    // At most five digits, so stoi can neither throw nor overflow; anything else leaves the port
    // null.
    if (!port_text.empty() && port_text.find_first_not_of("0123456789") == std::string::npos && port_text.size() < 6)
      port = std::stoi(port_text);
  }
  return Json{{"server_scheme", scheme}, {"server_host", host}, {"server_port", port}};
}

Json system_facts() {
  platform::SystemFacts system = platform::system_facts();
  Json facts = Json::object();
  facts["os"] = system.os;
  facts["os_release"] = system.os_release;
  facts["os_version"] = system.os_version;
  facts["architecture"] = system.architecture;
  // One literal: GCC 12 misreports a string + literal concatenation here as an out-of-bounds copy.
#if defined(__clang__)
  facts["runtime"] = "C++20, Clang " __clang_version__;
#elif defined(__GNUC__)
  facts["runtime"] = "C++20, GCC " __VERSION__;
#else
  facts["runtime"] = "C++20";
#endif
  facts["frozen"] = true;  // always the built program, never a development interpreter
  facts["process_64_bit"] = sizeof(void*) == 8;
  return facts;
}

}  // namespace

std::string redact(std::string_view text) {
  // Cutting first bounds the work of the patterns. The result may still exceed 2000 characters
  // where a replacement is longer than what it replaces.
  std::string result = core::text::cut(text, 2000);
  for (const auto& rule : redactions()) result = apply_rule(rule, result);
  return result;
}

Json build_report(const Json& settings, const std::string& server_url, size_t session_count, size_t skill_count,
                  const std::vector<ErrorEntry>& recent_errors) {
  Json report = Json::object();
  report["privacy"] = {
      {"user_initiated", true},
      {"excluded", Json::array({"聊天正文", "文件内容", "密码", "登录 Token", "完整 API Key", "完整本地路径"})}};
  Json app = Json::object();
  app["version"] = config::PACKAGE_VERSION;
  app["provider_id"] = core::text::cut(core::json::text(settings, "provider_id"), 80);
  app["model"] = core::text::cut(core::json::text(settings, "model"), 160);
  app["read_policy"] = setting_or_null(settings, "read_policy");
  app["write_policy"] = setting_or_null(settings, "write_policy");
  app["shell_policy"] = setting_or_null(settings, "shell_policy");
  // Reports only whether a workspace is set, in keeping with the exclusion of full local paths
  // stated above.
  app["workspace_configured"] = !core::json::text(settings, "workspace").empty();
  app["session_count"] = session_count;
  app["skill_count"] = skill_count;
  report["app"] = std::move(app);
  report["system"] = system_facts();
  report["connectivity"] = connectivity(server_url);
  Json errors = Json::array();
  // Takes the newest entries, as the list runs from oldest to newest. The comparison comes first
  // because the unsigned subtraction would wrap for a shorter list.
  size_t first = recent_errors.size() > REPORTED_ERRORS ? recent_errors.size() - REPORTED_ERRORS : 0;
  for (size_t i = first; i < recent_errors.size(); ++i) {
    const ErrorEntry& entry = recent_errors[i];
    errors.push_back(Json{{"time", core::text::cut(entry.time, 64)},
                          {"component", core::text::cut(entry.component, 80)},
                          {"message", redact(entry.message)}});
  }
  report["recent_errors"] = std::move(errors);
  // getenv gives null when the variable is unset, which is reported as an empty string.
  const char* language = std::getenv("LANG");
  report["environment"] = {{"language", language ? language : ""}};
  return report;
}

}  // namespace kivo::diagnostics
