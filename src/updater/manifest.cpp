#include "updater/manifest.hpp"

#include <algorithm>
#include <vector>

namespace kivo::updater {

namespace {

std::strong_ordering compare_number(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// A piece of digits without its leading zeros ("0" stays "0"); "" when the piece is not all digits.
std::string number_piece(std::string_view piece) {
  if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return "";
  size_t first = piece.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(piece.substr(first));
}

// Objects with their members in code-point order of the names (UTF-8 byte order is code-point order),
// at every depth; lists keep their order.
core::Json sorted(const core::Json& value) {
  if (value.is_object()) {
    std::vector<std::string> names;
    for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    core::Json out = core::Json::object();
    for (const auto& name : names) out[name] = sorted(value.at(name));
    return out;
  }
  if (value.is_array()) {
    core::Json out = core::Json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  return value;
}

}  // namespace

std::strong_ordering VersionKey::operator<=>(const VersionKey& other) const {
  if (auto c = compare_number(major, other.major); c != 0) return c;
  if (auto c = compare_number(minor, other.minor); c != 0) return c;
  if (auto c = compare_number(patch, other.patch); c != 0) return c;
  return suffix.compare(other.suffix) <=> 0;
}

VersionKey version_key(std::string_view text) {
  size_t dash = text.find('-');
  std::string_view stable = text.substr(0, dash);
  VersionKey key;
  if (dash != std::string_view::npos) key.suffix = std::string(text.substr(dash + 1));
  std::string* targets[] = {&key.major, &key.minor, &key.patch};
  size_t start = 0;
  for (int index = 0; index < 3; ++index) {
    size_t dot = stable.find('.', start);
    if ((index < 2) != (dot != std::string_view::npos)) throw UpdateError(MSG_BAD_VERSION);
    std::string_view piece = stable.substr(start, index < 2 ? dot - start : std::string_view::npos);
    *targets[index] = number_piece(piece);
    if (targets[index]->empty()) throw UpdateError(MSG_BAD_VERSION);
    start = dot + 1;
  }
  return key;
}

std::string canonical_payload(const core::Json& release) {
  core::Json signed_members = core::Json::object();
  for (std::string_view name : SIGNED_FIELDS) {
    const core::Json* value = core::json::find(release, name);
    if (!value) throw UpdateError(MSG_BAD_SIGNATURE);
    signed_members[std::string(name)] = *value;
  }
  // core::dumps writes texts, numbers and escapes exactly as the signer does (Python's json.dumps rules).
  return core::dumps(sorted(signed_members), {.ensure_ascii = false, .compact = true, .indent = -1});
}

}  // namespace kivo::updater
