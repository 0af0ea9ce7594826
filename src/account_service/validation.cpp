#include "account_service/validation.hpp"

#include "core/text.hpp"

namespace kivo::account_service {

std::string username_problem(const std::string& username) {
  size_t length = core::text::length(username);
  if (length == 0) return "String should have at least 1 character";
  if (length < USERNAME_MIN_CHARS) return "用户名至少需要 3 个字符";
  if (length > USERNAME_MAX_CHARS) return "用户名不能超过 32 个字符";
  for (char32_t cp : core::text::decode(username)) {
    if (!core::text::is_alnum(cp) && cp != U'_' && cp != U'.' && cp != U'-') {
      return "用户名只能包含字母、数字、下划线、点和连字符";
    }
  }
  return "";
}

std::string password_problem(const std::string& password) {
  size_t length = core::text::length(password);
  if (length < PASSWORD_MIN_CHARS) return "String should have at least 10 characters";
  if (length > PASSWORD_MAX_CHARS) return "密码不能超过 128 位";
  return "";
}

std::string read_new_username(BodyReader& reader) {
  auto username = reader.required_text("username");
  if (!username) return "";
  std::string trimmed = core::text::trim(*username);
  std::string problem = username_problem(trimmed);
  if (!problem.empty()) {
    reader.add_error("username", problem, core::text::starts_with(problem, "String") ? "string_too_short" : "value_error");
  }
  return trimmed;
}

void check_new_password(BodyReader& reader, const std::optional<std::string>& password) {
  if (!password) return;
  std::string problem = password_problem(*password);
  if (!problem.empty()) {
    reader.add_error("password", problem, core::text::starts_with(problem, "String") ? "string_too_short" : "value_error");
  }
}

LegalAcceptance read_legal_acceptance(BodyReader& reader) {
  LegalAcceptance legal;
  legal.user_agreement = reader.boolean("accepted_user_agreement");
  legal.privacy_policy = reader.boolean("accepted_privacy_policy");
  legal.enterprise_data_notice = reader.boolean("accepted_enterprise_data_notice");
  if (!legal.user_agreement) reader.add_error("accepted_user_agreement", "请阅读并同意用户协议");
  if (!legal.privacy_policy) reader.add_error("accepted_privacy_policy", "请阅读并同意隐私政策");
  if (auto version = reader.required_text("legal_version")) {
    legal.legal_version = core::text::trim(*version);
    if (legal.legal_version.empty() || core::text::length(legal.legal_version) > 64) {
      reader.add_error("legal_version", "协议版本无效");
    }
  }
  return legal;
}

std::string read_device_name(BodyReader& reader) {
  std::string raw = reader.optional_text("device_name");
  std::string folded;
  for (char32_t cp : core::text::decode(raw)) {
    bool blank = core::text::is_space(cp) || cp < 0x20 || cp == 0x7f;
    if (blank) {
      if (!folded.empty() && folded.back() != ' ') folded.push_back(' ');
    } else {
      core::text::append_code_point(folded, cp);
    }
  }
  return core::text::cut(core::text::trim(folded), DEVICE_NAME_MAX_CHARS);
}

}  // namespace kivo::account_service
