/*
 * Builds the start-up Config from text. The TOML file is flattened into three string maps, so that
 * file and environment values go through the same conversions. choose() picks the source of a
 * setting, the numbers and policy words are then converted, and validate() runs last on the
 * finished object. A Config returned by load has therefore passed validate(); one filled in by
 * hand has not until its owner calls it.
 */
#include "config/config.hpp"

// toml++'s checks of its own parser state end the program on some malformed input ("[{" as a table
// name) where asserts are compiled in, as in the fuzzing build; without them, as in release builds, the
// parser reports that input as an error. The parser is compiled here (header-only), so this reaches it.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace kivo::config {

using namespace std::string_view_literals;

namespace {

std::optional<std::string> env(const char* name) { return platform::environment_variable(name); }

// Python's str() of a TOML value, so that integers, quoted digits and words all become text first.
std::string toml_text(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return std::to_string(i->get());
  // A bare true in the file becomes "True", which is no policy word and is refused later.
  if (auto b = node.as_boolean()) return b->get() ? "True" : "False";
  if (auto f = node.as_floating_point()) {
    std::ostringstream out;
    out << f->get();
    std::string text = out.str();
    // A whole float prints without a point, so 3.0 comes out as "3" and gets its ".0" back. The
    // 'n' in the set keeps "inf" and "nan" from gaining one.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
  }
  std::ostringstream out;
  if (auto a = node.as_array())
    out << *a;
  else if (auto t = node.as_table())
    out << *t;
  else if (auto d = node.as_date())
    out << *d;
  else if (auto tm = node.as_time())
    out << *tm;
  else if (auto dt = node.as_date_time())
    out << *dt;
  return out.str();
}

struct FileValues {
  std::map<std::string, std::string> model, permissions, runtime;
};

// A name that is absent or not a table leaves `out` empty, and the defaults then apply. Unknown
// keys are stored too, but never looked up.
void read_table(const toml::table& root, std::string_view name, std::map<std::string, std::string>& out) {
  const toml::table* table = root[name].as_table();
  if (!table) return;
  for (const auto& [key, node] : *table) out[std::string(key.str())] = toml_text(node);
}

FileValues read_file(const std::string& path) {
  // Read outside the try block: a file that cannot be read keeps its own error kind instead of
  // becoming a parse failure.
  std::string content = platform::files::read_all(platform::files::path_from_utf8(path));
  toml::table root;
  try {
    root = toml::parse(content, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream message;
    // The description does not say where the parser stopped, so the position is appended.
    message << e.description() << " (" << e.source().begin << ")";
    throw core::InvalidInput(message.str());
  }
  FileValues values;
  read_table(root, "model"sv, values.model);
  read_table(root, "permissions"sv, values.permissions);
  read_table(root, "runtime"sv, values.runtime);
  return values;
}

// The first source that has the key wins, even with an empty text. With KIVO_MAX_STEPS=10 and
// max_steps = 20 in the file the result is "10"; without the variable it is "20", and with neither
// the fallback "30".
std::string choose(const char* variable, const std::map<std::string, std::string>& table, const char* key,
                   const std::string& fallback) {
  if (auto value = env(variable)) return *value;
  if (auto it = table.find(key); it != table.end()) return it->second;
  return fallback;
}

}  // namespace

Config Config::load(const std::optional<std::string>& toml_path) {
  FileValues file;
  if (toml_path) file = read_file(*toml_path);
  Config config;
  config.model = choose("KIVO_MODEL", file.model, "name", config.model);
  config.base_url = choose("KIVO_BASE_URL", file.model, "base_url", config.base_url);
  // Two variables can supply the key, so choose() does not fit. With no source at all it stays
  // empty, which validate() accepts.
  if (auto key = env("KIVO_API_KEY"))
    config.api_key = *key;
  else if (auto openai = env("OPENAI_API_KEY"))
    config.api_key = *openai;
  else if (auto it = file.model.find("api_key"); it != file.model.end())
    config.api_key = it->second;

  std::string workspace =
      choose("KIVO_WORKSPACE", file.runtime, "workspace", platform::files::utf8_path(std::filesystem::current_path()));
  // Resolved once here, so a later change of the working directory does not move a relative
  // workspace.
  config.workspace = platform::files::utf8_path(platform::files::resolve_user_path(workspace));

  // The first member is the name shown in a refusal. The order must match policies[] below,
  // because the loop pairs the two arrays by index.
  const std::pair<const char*, std::string> policy_words[] = {
      {"read_policy", choose("KIVO_READ_POLICY", file.permissions, "read", "ask")},
      {"write_policy", choose("KIVO_WRITE_POLICY", file.permissions, "write", "ask")},
      {"shell_policy", choose("KIVO_SHELL_POLICY", file.permissions, "shell", "ask")},
      {"network_policy", choose("KIVO_NETWORK_POLICY", file.permissions, "network", "ask")},
      {"memory_policy", choose("KIVO_MEMORY_POLICY", file.permissions, "memory", "ask")},
      {"computer_policy", choose("KIVO_COMPUTER_POLICY", file.permissions, "computer", "ask")},
  };
  config.max_steps = core::text::parse_int(choose("KIVO_MAX_STEPS", file.runtime, "max_steps", "30"));
  config.command_timeout =
      core::text::parse_int(choose("KIVO_COMMAND_TIMEOUT", file.runtime, "command_timeout", "120"));
  config.max_output_chars =
      core::text::parse_int(choose("KIVO_MAX_OUTPUT_CHARS", file.runtime, "max_output_chars", "30000"));
  // The words are read after the numbers, as they always were: a bad number is reported first.
  Policy* const policies[] = {&config.read_policy,    &config.write_policy,  &config.shell_policy,
                              &config.network_policy, &config.memory_policy, &config.computer_policy};
  for (size_t i = 0; i < std::size(policies); ++i) {
    // An unknown word stops the load, unlike policy_or_ask, which would fall back to asking.
    auto policy = parse_policy(policy_words[i].second);
    if (!policy) throw core::InvalidInput(std::string(policy_words[i].first) + " 必须是 ask、always 或 never");
    *policies[i] = *policy;
  }
  config.validate();
  return config;
}

void Config::validate() const {
  if (max_steps < 1) throw core::InvalidInput("max_steps 必须大于 0");
  if (command_timeout < 1) throw core::InvalidInput("command_timeout 必须大于 0");
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as no directory and gives
  // this message instead of a filesystem exception.
  if (!std::filesystem::is_directory(workspace, ec)) throw core::InvalidInput("项目目录不存在：" + workspace);
}

}  // namespace kivo::config
