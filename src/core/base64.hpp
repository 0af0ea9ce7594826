#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kivo::core::base64 {

std::string encode(std::string_view bytes);
std::string encode_urlsafe(std::string_view bytes, bool padding = true);
// Strict: only the standard alphabet, length a multiple of 4, correct padding (like Python's
// b64decode(validate=True)). nullopt on any deviation.
std::optional<std::string> decode_strict(std::string_view text);
// Lenient: characters outside the alphabet are skipped, missing padding is tolerated, '-' and '_' are
// read as '+' and '/'. nullopt only when the remaining length cannot be base64.
std::optional<std::string> decode_lenient(std::string_view text);

}  // namespace kivo::core::base64
