// Maintenance commands on the service's database. Each command is one table entry; the release and
// organisation families add theirs.
#include <functional>
#include <iostream>
#include <vector>

#include "account_service/admin_command.hpp"
#include "account_service/cli_args.hpp"
#include "account_service/clock.hpp"
#include "account_service/password_hasher.hpp"
#include "account_service/programs.hpp"
#include "account_service/store.hpp"
#include "account_service/validation.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"

namespace kivo::account_service {

namespace {

// The password never comes from the command line, where other users could read it.
std::string read_password(const CliArgs& args) {
  // Exactly one source is used: the --password-stdin flag wins, and the environment variable is
  // looked at only when the flag is absent. Having neither is a usage error.
  std::string password;
  if (args.flag("password-stdin")) {
    std::getline(std::cin, password);
    // getline removes the "\n" but leaves the "\r" of a CRLF line, which would otherwise become
    // part of the password. Nothing else is trimmed, so spaces in a password count.
    if (!password.empty() && password.back() == '\r') password.pop_back();
  } else if (std::optional<std::string> env = platform::environment_variable("KIVO_ADMIN_PASSWORD")) {
    password = *env;
  } else {
    throw UsageError("请用 --password-stdin 从标准输入提供密码，或设置 KIVO_ADMIN_PASSWORD");
  }
  std::string problem = password_problem(password);
  // The match is on the exact text that password_problem returns; a different wording there would
  // reach the user untranslated.
  if (problem == "String should have at least 10 characters") problem = "密码至少需要 10 位";
  if (!problem.empty()) throw UsageError(problem);
  return password;
}

// Looks the user up by the trimmed --username. A missing user becomes a UsageError, which
// run_admin turns into exit code 2, so callers can use the returned record without checking it.
UserRecord require_user(AdminContext& context) {
  std::string username = core::text::trim(context.args.required("username"));
  auto user = context.store.users.find_by_username(username);
  if (!user) throw UsageError("用户不存在：" + username);
  return *user;
}

// Prints one user per line, as a JSON object or as tab-separated fields. The session count appears
// only in the JSON form, which asks the session store once for each user.
int list_users(AdminContext& context) {
  bool as_json = context.args.flag("json");
  for (const auto& user : context.store.users.list()) {
    if (as_json) {
      core::Json line = user_json(user);
      line["disabled"] = user.disabled;
      line["active_sessions"] = context.store.sessions.active(user.id).size();
      std::cout << core::dumps(line) << "\n";
    } else {
      std::cout << user.id << "\t" << user.username << "\t" << user.display_name << "\t" << user.created_at << "\t"
                << (user.disabled ? "已停用" : "正常") << "\n";
    }
  }
  return 0;
}

int create_user(AdminContext& context) {
  std::string username = core::text::trim(context.args.required("username"));
  std::string problem = username_problem(username);
  if (!problem.empty())
    throw UsageError(problem == "String should have at least 1 character" ? "请填写用户名" : problem);
  // A display name that is absent or blank falls back to the username, and the length limit is
  // then checked on whichever of the two was chosen.
  std::string display_name = core::text::trim(context.args.value("display-name").value_or(""));
  if (display_name.empty()) display_name = username;
  if (core::text::length(display_name) > DISPLAY_NAME_MAX_CHARS) throw UsageError("昵称不能超过 64 个字符");
  std::string password = read_password(context.args);
  PasswordHasher hasher(argon2_params_from_env(), 1);
  // A taken username is the caller's mistake, so it is rethrown as UsageError and ends with exit
  // code 2 instead of the 1 used for other failures.
  try {
    UserRecord user =
        context.store.users.create(username, display_name, hasher.hash(password), iso_from_unix(context.now));
    std::cout << core::dumps(user_json(user)) << "\n";
  } catch (const UsernameTaken& error) {
    throw UsageError(error.what());
  }
  return 0;
}

// The user is looked up before the password is read, so a mistyped name fails without waiting for
// standard input.
int set_password(AdminContext& context) {
  UserRecord user = require_user(context);
  std::string password = read_password(context.args);
  PasswordHasher hasher(argon2_params_from_env(), 1);
  // The new hash and the ended sessions are committed together; otherwise a failure between the
  // two could leave old sessions running beside the new password.
  Transaction transaction(context.store.db);
  context.store.users.set_password_hash(user.id, hasher.hash(password));
  // A new password signs out every device that knew the old one.
  int ended = context.store.sessions.revoke_all(user.id, "password_changed", context.now);
  transaction.commit();
  std::cout << "已为 " << user.username << " 设置新密码，结束了 " << ended << " 个登录会话\n";
  return 0;
}

int list_sessions(AdminContext& context) {
  UserRecord user = require_user(context);
  for (const auto& session : context.store.sessions.active(user.id)) {
    std::cout << session.id << "\t" << session.device_name << "\t" << session.client_address << "\t"
              << session.created_at << "\t" << session.last_seen_at << "\n";
  }
  return 0;
}

// Ends the user's sessions but leaves password and account state alone, so the user can sign in
// again.
int revoke_sessions(AdminContext& context) {
  UserRecord user = require_user(context);
  int ended = context.store.sessions.revoke_all(user.id, "revoked_by_admin", context.now);
  std::cout << "结束了 " << ended << " 个登录会话\n";
  return 0;
}

// Serves both disable-user and enable-user. Disabling also ends the sessions, in the same
// transaction as the flag; enabling changes only the flag and brings no ended session back.
int set_disabled(AdminContext& context, bool disabled) {
  UserRecord user = require_user(context);
  Transaction transaction(context.store.db);
  context.store.users.set_disabled(user.id, disabled);
  if (disabled) context.store.sessions.revoke_all(user.id, "disabled_by_admin", context.now);
  transaction.commit();
  std::cout << (disabled ? "已停用 " : "已启用 ") << user.username << "\n";
  return 0;
}

// The table is built on first use and then kept for the life of the process, so the pointer that
// run_admin takes into it stays valid while the command runs.
const std::vector<AdminCommand>& commands() {
  static const std::vector<AdminCommand> list = [] {
    std::vector<AdminCommand> all = {
        {"list-users", "list-users [--json]", {"json"}, list_users},
        {"create-user",
         "create-user --username U [--display-name D] [--password-stdin]",
         {"username", "display-name", "password-stdin"},
         create_user},
        {"set-password", "set-password --username U [--password-stdin]", {"username", "password-stdin"}, set_password},
        {"list-sessions", "list-sessions --username U", {"username"}, list_sessions},
        {"revoke-sessions", "revoke-sessions --username U", {"username"}, revoke_sessions},
        {"disable-user",
         "disable-user --username U",
         {"username"},
         [](AdminContext& c) { return set_disabled(c, true); }},
        {"enable-user",
         "enable-user --username U",
         {"username"},
         [](AdminContext& c) { return set_disabled(c, false); }},
    };
    for (auto& command : release_admin_commands()) all.push_back(std::move(command));
    for (auto& command : org_admin_commands()) all.push_back(std::move(command));
    return all;
  }();
  return list;
}

void print_usage(std::ostream& out) {
  out << "用法：kivo-account-server admin --db PATH <命令> [选项]\n命令：\n";
  for (const auto& command : commands()) out << "  " << command.usage << "\n";
  out << "密码从标准输入（--password-stdin）或环境变量 KIVO_ADMIN_PASSWORD 读取；"
         "企业模型的 API Key 从标准输入（--key-stdin）或文件（--key-file）读取。\n";
}

}  // namespace

// Exit codes are 2 for wrong usage, 1 for other exceptions, and otherwise what the command
// returns.
int run_admin(const std::vector<std::string>& raw) {
  try {
    // These are the options that commands read with flag(), whichever family they belong to. A new
    // option without a value has to be added here as well as to its command's own set.
    CliArgs args(raw, {"json", "password-stdin", "help", "mandatory", "default", "key-stdin", "no-key"});
    // Asking for help is a success and prints to standard output; giving no command prints the
    // same text to standard error and returns 2.
    if (args.flag("help") || args.words().empty()) {
      print_usage(args.flag("help") ? std::cout : std::cerr);
      return args.flag("help") ? 0 : 2;
    }
    const std::string& name = args.words().front();
    const AdminCommand* command = nullptr;
    for (const auto& entry : commands()) {
      if (name == entry.name) command = &entry;
    }
    if (!command) throw UsageError("未知命令：" + name);
    if (args.words().size() > 1) throw UsageError("多余的参数：" + args.words()[1]);
    // Works on a copy because the shared table entry must not change; db and help are accepted by
    // every command.
    std::set<std::string> allowed = command->options;
    allowed.insert({"db", "help"});
    args.allow_only(allowed);
    // The database is opened only after the command name, extra words and option names have
    // passed, so a typing error never touches it.
    Store store(args.required("db"), TokenPolicy{});
    // The time is taken once, so all timestamps a command writes from it agree. The context only
    // refers to store and args, which both outlive the call.
    AdminContext context{store, args, core::unix_time()};
    return command->run(context);
  } catch (const UsageError& error) {
    std::cerr << error.what() << "\n";
    print_usage(std::cerr);
    return 2;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}

}  // namespace kivo::account_service
