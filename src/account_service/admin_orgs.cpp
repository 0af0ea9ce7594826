// Admin commands for organisations: creating one, its members and spaces, and its models. A model's
// API key comes from standard input or a file, never from the command line, and is never printed.
#include <iostream>

#include "account_service/admin_command.hpp"
#include "account_service/clock.hpp"
#include "account_service/key_seal.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace kivo::account_service {

namespace {

// Absent and blank values are treated alike: "  Acme " gives "Acme", while "   " is refused as if
// the option were missing. The label only serves the error message.
std::string required_trimmed(const CliArgs& args, const std::string& name, const std::string& label) {
  std::string value = core::text::trim(args.value(name).value_or(""));
  if (value.empty()) throw UsageError("请提供" + label + "（--" + name + "）");
  return value;
}

// Resolves --org for the commands that work inside one organisation; an unknown one ends as a
// UsageError, so callers get a usable record.
OrgRecord require_org(AdminContext& context) {
  std::string org = required_trimmed(context.args, "org", "企业（标识或名称）");
  auto found = context.store.orgs.find(org);
  if (!found) throw UsageError("企业不存在：" + org);
  return *found;
}

int create_org(AdminContext& context) {
  std::string name = required_trimmed(context.args, "name", "企业名称");
  if (core::text::length(name) > 200) throw UsageError("企业名称不能超过 200 个字符");
  try {
    OrgRecord org = context.store.orgs.create(name, iso_from_unix(context.now));
    core::Json line = org_json(org);
    // An empty space name asks for the organisation's default space; if none is found, the field
    // is printed as an empty string instead of being left out.
    line["default_space_id"] = context.store.orgs.resolve_space(org.id, "").value_or("");
    std::cout << core::dumps(line) << "\n";
  } catch (const OrgConflict& error) {
    throw UsageError(error.what());
  }
  return 0;
}

// Prints one JSON object per organisation and line, with its members and spaces nested inside, so
// the output can be read line by line.
int list_orgs(AdminContext& context) {
  for (const auto& org : context.store.orgs.list()) {
    core::Json line = org_json(org);
    core::Json members = core::Json::array();
    for (const auto& member : context.store.orgs.members(org.id, true)) members.push_back(member_json(member));
    line["members"] = std::move(members);
    line["spaces"] = context.store.orgs.spaces(org.id);
    std::cout << core::dumps(line) << "\n";
  }
  return 0;
}

int add_member(AdminContext& context) {
  OrgRecord org = require_org(context);
  std::string username = required_trimmed(context.args, "username", "用户名");
  auto user = context.store.users.find_by_username(username);
  if (!user) throw UsageError("用户不存在：" + username);
  // The default applies only when --role is absent. A blank --role trims to an empty string and is
  // refused by the check below.
  std::string role = core::text::trim(context.args.value("role").value_or(ROLE_MEMBER));
  if (role != ROLE_OWNER && role != ROLE_ADMIN && role != ROLE_MEMBER) {
    throw UsageError("角色只能是 owner、admin 或 member");
  }
  // The store reports a clash as OrgConflict; rethrowing it as UsageError gives exit code 2 and
  // the usage text.
  try {
    context.store.orgs.add_member(org.id, user->id, role, iso_from_unix(context.now));
  } catch (const OrgConflict& error) {
    throw UsageError(error.what());
  }
  std::cout << "已将 " << user->username << " 以 " << role << " 身份加入企业 " << org.name << "\n";
  return 0;
}

// The name is required and limited to 200 characters, while an absent description is stored as
// empty text. The new space's id comes from the store and is printed for use in later calls.
int add_space(AdminContext& context) {
  OrgRecord org = require_org(context);
  std::string name = required_trimmed(context.args, "name", "空间名称");
  if (core::text::length(name) > 200) throw UsageError("空间名称不能超过 200 个字符");
  std::string description = core::text::trim(context.args.value("description").value_or(""));
  try {
    std::string id = context.store.orgs.add_space(org.id, name, description, context.args.flag("default"),
                                                  iso_from_unix(context.now));
    std::cout << core::dumps(core::Json{{"id", id}, {"name", name}, {"organization_id", org.id}}) << "\n";
  } catch (const OrgConflict& error) {
    throw UsageError(error.what());
  }
  return 0;
}

// The key from one line of standard input or from a whole file (one trailing line break dropped).
std::optional<std::string> read_model_key(const CliArgs& args) {
  // Counts how many of the three sources were given, from 0 to 3, and accepts exactly one. For
  // example, --key-stdin together with --no-key gives 2 and is refused, so no source silently
  // overrides another.
  const int sources = int{args.flag("key-stdin")} + int{args.value("key-file").has_value()} + int{args.flag("no-key")};
  if (sources != 1) throw UsageError("请用 --key-stdin 或 --key-file PATH 提供 API Key（无需密钥的模型用 --no-key）");
  // An empty string means that the model needs no key. A key that was read can't be mistaken for
  // this, because an empty one is refused further down.
  if (args.flag("no-key")) return std::string();
  std::string key;
  if (args.flag("key-stdin")) {
    std::getline(std::cin, key);
  } else {
    auto text = platform::files::try_read_all(platform::files::path_from_utf8(*args.value("key-file")));
    if (!text) throw UsageError("无法读取密钥文件：" + *args.value("key-file"));
    key = *text;
  }
  // Trimming also removes the "\r" or line break left at the end of the input, which would
  // otherwise be sealed as part of the key.
  key = core::text::trim(key);
  if (key.empty()) throw UsageError("API Key 为空");
  // The limit is 4096 bytes, not characters. The message leaves the key out, so a rejected key
  // does not show up on the terminal.
  if (key.size() > 4096 || !core::text::is_valid_utf8(key)) throw UsageError("API Key 无效");
  return key;
}

// Checks the organisation and the model's settings before it reads the key, so a wrong option is
// reported without waiting for standard input. The key is then sealed, and only the sealed form is
// handed to the store.
int set_model(AdminContext& context) {
  const CliArgs& args = context.args;
  OrgRecord org = require_org(context);
  std::string name = required_trimmed(args, "name", "模型名称");
  std::string protocol = core::text::trim(args.value("protocol").value_or("openai"));
  if (protocol != "openai" && protocol != "azure" && protocol != "anthropic") {
    throw UsageError("协议只能是 openai、azure 或 anthropic");
  }
  std::string base_url = required_trimmed(args, "base-url", "接口地址");
  if (!core::text::starts_with(base_url, "https://") && !core::text::starts_with(base_url, "http://")) {
    throw UsageError("接口地址必须以 http:// 或 https:// 开头");
  }
  std::string display_name = core::text::trim(args.value("display-name").value_or(name));
  // The optional holds a value here, since read_model_key either returns a string or throws; that
  // is why it is dereferenced below without a check.
  std::optional<std::string> key = read_model_key(args);
  // The sealing key's file is derived from the --db path, so the sealed model keys belong with
  // that file and can't be moved without it.
  KeySeal seal(key_file_for(args.required("db")));
  // The organisation's id is part of the label given to the seal, so each organisation's keys are
  // sealed under a label of their own. With --no-key an empty string is stored, not an absent
  // value.
  std::optional<std::string> sealed = key->empty() ? "" : seal.seal(*key, "kivo-org-model:" + org.id);
  OrgModel model = context.store.team.save_model(org.id, name, display_name, protocol, base_url, sealed,
                                                 args.flag("default"), iso_from_unix(context.now));
  std::cout << core::dumps(model_json(model, true)) << "\n";
  return 0;
}

int list_models(AdminContext& context) {
  OrgRecord org = require_org(context);
  for (const auto& model : context.store.team.models(org.id)) std::cout << core::dumps(model_json(model, true)) << "\n";
  return 0;
}

}  // namespace

// Each set lists the options its command accepts; run_admin refuses others before the command
// runs, so an option newly read in a handler must be added to its set too.
std::vector<AdminCommand> org_admin_commands() {
  return {
      {"create-org", "create-org --name NAME", {"name"}, create_org},
      {"list-orgs", "list-orgs", {}, list_orgs},
      {"add-member",
       "add-member --org ORG --username U [--role owner|admin|member]",
       {"org", "username", "role"},
       add_member},
      {"add-space",
       "add-space --org ORG --name NAME [--description TEXT] [--default]",
       {"org", "name", "description", "default"},
       add_space},
      {"set-model",
       "set-model --org ORG --name MODEL --base-url URL [--protocol openai|azure|anthropic] "
       "(--key-stdin | --key-file PATH | --no-key) [--display-name D] [--default]",
       {"org", "name", "base-url", "protocol", "key-stdin", "key-file", "no-key", "display-name", "default"},
       set_model},
      {"list-models", "list-models --org ORG", {"org"}, list_models},
  };
}

}  // namespace kivo::account_service
