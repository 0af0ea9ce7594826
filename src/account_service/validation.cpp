/*
 * Checks the account fields of a request body, and names and passwords given outside a request.
 * The rules for a name and a password are plain functions that return the first problem as text;
 * the functions taking a BodyReader fetch a field, apply its rule and put a problem into the
 * reader. They still hand back what they read, so one pass can gather errors from several fields,
 * and the caller must consult the reader before using a value. The device fields add no error
 * here: they are emptied or tidied instead.
 */
#include "account_service/validation.hpp"

#include "core/text.hpp"

namespace kivo::account_service {

namespace {

enum class Alphabet { Other, Latin, Greek, Cyrillic };

// Both ends belong to the range.
struct Range {
  char32_t first;
  char32_t last;
  Alphabet alphabet;
};

// The letters of the three alphabets whose shapes stand in for one another ("а" and "a", "ο" and "o").
// Other scripts (Han, kana, Hangul, …) may sit beside Latin letters: "张san" is an ordinary name.
constexpr Range ALPHABETS[] = {
    {U'A', U'Z', Alphabet::Latin},        {U'a', U'z', Alphabet::Latin},     {0x00AA, 0x00AA, Alphabet::Latin},
    {0x00BA, 0x00BA, Alphabet::Latin},    {0x00C0, 0x00D6, Alphabet::Latin}, {0x00D8, 0x00F6, Alphabet::Latin},
    {0x00F8, 0x02AF, Alphabet::Latin},    {0x0370, 0x03FF, Alphabet::Greek}, {0x0400, 0x052F, Alphabet::Cyrillic},
    {0x1C80, 0x1C8F, Alphabet::Cyrillic}, {0x1D00, 0x1D25, Alphabet::Latin}, {0x1D26, 0x1D2A, Alphabet::Greek},
    {0x1D2B, 0x1D2B, Alphabet::Cyrillic}, {0x1D2C, 0x1D5C, Alphabet::Latin}, {0x1D5D, 0x1D61, Alphabet::Greek},
    {0x1D62, 0x1D65, Alphabet::Latin},    {0x1D66, 0x1D6A, Alphabet::Greek}, {0x1D6B, 0x1D77, Alphabet::Latin},
    {0x1D78, 0x1D78, Alphabet::Cyrillic}, {0x1D79, 0x1DBE, Alphabet::Latin}, {0x1E00, 0x1EFF, Alphabet::Latin},
    {0x1F00, 0x1FFF, Alphabet::Greek},    {0x2C60, 0x2C7F, Alphabet::Latin}, {0x2DE0, 0x2DFF, Alphabet::Cyrillic},
    {0xA640, 0xA69F, Alphabet::Cyrillic}, {0xA720, 0xA7FF, Alphabet::Latin}, {0xAB30, 0xAB64, Alphabet::Latin},
    {0xAB65, 0xAB65, Alphabet::Greek},    {0xFB00, 0xFB06, Alphabet::Latin}, {0xFF21, 0xFF3A, Alphabet::Latin},
    {0xFF41, 0xFF5A, Alphabet::Latin},
};

// The ranges do not overlap, so their order is free. Gaps are deliberate in effect: U+00D7, the
// multiplication sign, lies between two Latin ranges and comes out as Other, as do digits.
Alphabet alphabet_of(char32_t cp) {
  for (const Range& range : ALPHABETS) {
    if (cp >= range.first && cp <= range.last) return range.alphabet;
  }
  return Alphabet::Other;
}

bool mixes_alphabets(const std::string& username) {
  // Other doubles as "no letter of the three alphabets met yet".
  Alphabet seen = Alphabet::Other;
  for (char32_t cp : core::text::decode(username)) {
    Alphabet alphabet = alphabet_of(cp);
    // Skipped before `seen` is written, so a neutral character cannot hide a mix: in "a1б" the
    // Cyrillic letter is still compared with the Latin one.
    if (alphabet == Alphabet::Other) continue;
    if (seen != Alphabet::Other && alphabet != seen) return true;
    seen = alphabet;
  }
  return false;
}

}  // namespace

// The cheap length tests come first, then the characters, then the alphabets. The wording matters:
// read_new_username picks the error type by whether the text starts with "String", so "" gives
// string_too_short but "ab" gives value_error.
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
  // Judged on the folded form, where compatibility letters (full-width, mathematical) are plain ones.
  if (mixes_alphabets(login_key(username))) return "用户名不能混用拉丁字母、西里尔字母和希腊字母";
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
    reader.add_error("username", problem,
                     core::text::starts_with(problem, "String") ? "string_too_short" : "value_error");
  }
  // Returned even when a problem was added.
  return trimmed;
}

// An absent password adds no error here. A given one is judged untrimmed, so blanks at its ends
// count towards the length.
void check_new_password(BodyReader& reader, const std::optional<std::string>& password) {
  if (!password) return;
  std::string problem = password_problem(*password);
  if (!problem.empty()) {
    reader.add_error("password", problem,
                     core::text::starts_with(problem, "String") ? "string_too_short" : "value_error");
  }
}

LegalAcceptance read_legal_acceptance(BodyReader& reader) {
  LegalAcceptance legal;
  legal.user_agreement = reader.boolean("accepted_user_agreement");
  legal.privacy_policy = reader.boolean("accepted_privacy_policy");
  // Read and passed on, but refusing this one is no error, unlike the two agreements.
  legal.enterprise_data_notice = reader.boolean("accepted_enterprise_data_notice");
  if (!legal.user_agreement) reader.add_error("accepted_user_agreement", "请阅读并同意用户协议");
  if (!legal.privacy_policy) reader.add_error("accepted_privacy_policy", "请阅读并同意隐私政策");
  if (auto version = reader.required_text("legal_version")) {
    legal.legal_version = core::text::trim(*version);
    // Measured after trimming, so a version of blanks alone is refused as empty.
    if (legal.legal_version.empty() || core::text::length(legal.legal_version) > 64) {
      reader.add_error("legal_version", "协议版本无效");
    }
  }
  return legal;
}

std::string read_device_id(BodyReader& reader) {
  std::string id = core::text::trim(reader.optional_text("device_id"));
  size_t length = core::text::length(id);
  // An id of 15 or 129 characters is treated just like an absent one, without an error.
  if (length < DEVICE_ID_MIN_CHARS || length > DEVICE_ID_MAX_CHARS) return "";
  return id;
}

std::string read_device_name(BodyReader& reader) {
  std::string raw = reader.optional_text("device_name");
  std::string folded;
  for (char32_t cp : core::text::decode(raw)) {
    bool blank = core::text::is_space(cp) || cp < 0x20 || cp == 0x7f;
    if (blank) {
      // Leading blanks are dropped and a run yields one space: " My\t\nPhone " becomes "My Phone "
      // here, and the trim below takes the last space before the limit is applied.
      if (!folded.empty() && folded.back() != ' ') folded.push_back(' ');
    } else {
      core::text::append_code_point(folded, cp);
    }
  }
  return core::text::cut(core::text::trim(folded), DEVICE_NAME_MAX_CHARS);
}

}  // namespace kivo::account_service
