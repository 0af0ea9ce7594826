// Admin commands for releases: the signing key, adding a signed release, listing and withdrawing.
#include <iostream>

#include "account_service/admin_command.hpp"
#include "account_service/clock.hpp"
#include "account_service/release_signing.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "updater/manifest.hpp"

namespace kivo::account_service {

namespace {

// The path arrives as UTF-8 text and is converted explicitly, so names outside ASCII work on
// Windows too.
std::filesystem::path key_file(const CliArgs& args) {
  return platform::files::path_from_utf8(args.required("key-file"));
}

// Trims the value and refuses a blank one like a missing one, so the release commands never work
// with an empty version, channel or address.
std::string required_trimmed(const CliArgs& args, const std::string& name, const std::string& label) {
  std::string value = core::text::trim(args.value(name).value_or(""));
  if (value.empty()) throw UsageError("请提供" + label + "（--" + name + "）");
  return value;
}

// Takes the notes from the option or from a file, and gives empty notes when neither is present.
// Giving both is refused even if --notes is empty, because presence is what counts.
std::string read_notes(const CliArgs& args) {
  if (args.value("notes") && args.value("notes-file")) throw UsageError("--notes 和 --notes-file 只能用一个");
  std::string notes = args.value("notes").value_or("");
  if (auto file = args.value("notes-file")) {
    auto text = platform::files::try_read_all(platform::files::path_from_utf8(*file));
    if (!text) throw UsageError("无法读取发布说明文件：" + *file);
    notes = *text;
  }
  // Checked after both sources have met, so text from the command line and from a file follow the
  // same rule before entering the signed record.
  if (!core::text::is_valid_utf8(notes)) throw UsageError("发布说明必须是 UTF-8 文本");
  return notes;
}

// Only the public half is printed, for the client's product.json; the path printed with it is the
// one that add-release later needs as --key-file.
int generate_key(AdminContext& context) {
  std::filesystem::path path = key_file(context.args);
  std::string public_key = generate_release_key(path);
  std::cout << "已生成发布签名密钥：" << platform::files::utf8_path(path) << "\n"
            << "update_public_key（填入 product.json）：" << public_key << "\n";
  return 0;
}

int show_key(AdminContext& context) {
  std::cout << release_public_key(key_file(context.args)) << "\n";
  return 0;
}

// Checks the fields, builds the record, signs it and only then stores it, so a bad option or an
// unusable signing key leaves no release behind.
int add_release(AdminContext& context) {
  const CliArgs& args = context.args;
  std::string version = required_trimmed(args, "version", "版本号");
  // The parsed version is thrown away; the call is made only because it throws on a malformed
  // version.
  try {
    (void)updater::version_key(version);
  } catch (const updater::UpdateError&) {
    throw UsageError("版本号应为 主版本.次版本.修订号，可带 -后缀，例如 5.0.3 或 5.0.3-rc1");
  }
  std::string url = required_trimmed(args, "download-url", "安装包下载地址");
  if (!core::text::starts_with(url, "https://")) throw UsageError("安装包下载地址必须以 https:// 开头");
  // Lower-casing comes before the check, so a digest pasted in capitals is accepted and "AB12…" is
  // signed and stored as "ab12…". The 64 hex digits stand for the 32 bytes of a SHA-256.
  std::string sha256 = core::text::ascii_lower(required_trimmed(args, "sha256", "安装包 SHA-256"));
  if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw UsageError("SHA-256 应为 64 位十六进制");
  }
  std::string published_at = core::text::trim(args.value("published-at").value_or(""));
  if (published_at.empty()) published_at = iso_from_unix(context.now);

  core::Json record = core::Json::object();
  record["channel"] = core::text::trim(args.value("channel").value_or("stable"));
  record["platform"] = core::text::trim(args.value("platform").value_or(std::string(updater::UPDATE_PLATFORM)));
  // The defaults above cover only absent options; one given as blank trims to an empty string and
  // is caught here.
  if (record["channel"] == "" || record["platform"] == "") throw UsageError("渠道和平台不能为空");
  record["version"] = version;
  record["download_url"] = url;
  record["sha256"] = sha256;
  record["notes"] = read_notes(args);
  record["mandatory"] = args.flag("mandatory");
  record["published_at"] = published_at;
  // The right side is evaluated first, so the payload is built from a record that has no signature
  // yet. The fields must be final by this point: changing a signed one afterwards would make the
  // signature fail to verify.
  record["signature"] = sign_with_release_key(key_file(args), updater::canonical_payload(record));
  try {
    // A release that already exists is reported as a usage error and not overwritten by this
    // command.
    context.store.releases.add(record, iso_from_unix(context.now));
  } catch (const ReleaseExists& error) {
    throw UsageError(error.what());
  }
  std::cout << core::dumps(record) << "\n";
  return 0;
}

int list_releases(AdminContext& context) {
  for (const auto& entry : context.store.releases.list(context.args.value("channel").value_or(""),
                                                       context.args.value("platform").value_or(""))) {
    // The withdrawn state and the time of adding go into a copy made for printing; they are not
    // part of the record that was signed.
    core::Json line = entry.record;
    line["withdrawn"] = entry.withdrawn;
    line["added_at"] = entry.created_at;
    std::cout << core::dumps(line) << "\n";
  }
  return 0;
}

// Channel and platform have no defaults here, unlike in add-release, so the release to withdraw
// must be named in full.
int withdraw_release(AdminContext& context) {
  const CliArgs& args = context.args;
  std::string channel = required_trimmed(args, "channel", "渠道");
  std::string platform = required_trimmed(args, "platform", "平台");
  std::string version = required_trimmed(args, "version", "版本号");
  // A false result means that no such release was found, which is reported as an error so that a
  // typing mistake does not look like success.
  if (!context.store.releases.withdraw(channel, platform, version)) {
    throw UsageError("找不到该版本：" + channel + " " + platform + " " + version);
  }
  std::cout << "已撤回 " << channel << " " << platform << " " << version << "\n";
  return 0;
}

}  // namespace

// The usage texts are shown by print_usage, while the option sets decide what is accepted, so the
// two have to be kept in step by hand.
std::vector<AdminCommand> release_admin_commands() {
  return {
      {"release-key-generate", "release-key-generate --key-file PATH", {"key-file"}, generate_key},
      {"release-key-show", "release-key-show --key-file PATH", {"key-file"}, show_key},
      {"add-release",
       "add-release --key-file PATH --version V --download-url URL --sha256 HEX [--channel stable] "
       "[--platform windows-x64] [--notes TEXT | --notes-file PATH] [--mandatory] [--published-at TIME]",
       {"key-file", "version", "download-url", "sha256", "channel", "platform", "notes", "notes-file", "mandatory",
        "published-at"},
       add_release},
      {"list-releases", "list-releases [--channel C] [--platform P]", {"channel", "platform"}, list_releases},
      {"withdraw-release",
       "withdraw-release --channel C --platform P --version V",
       {"channel", "platform", "version"},
       withdraw_release},
  };
}

}  // namespace kivo::account_service
