#pragma once
// Cryptographically secure random values (OpenSSL's generator).
#include <cstddef>
#include <string>

namespace kivo::core {

std::string random_bytes(size_t count);
// A random version-4 UUID as 32 lowercase hexadecimal digits.
std::string new_id();
// `byte_count` random bytes as URL-safe base64 without '=' padding.
std::string new_token(size_t byte_count = 32);
std::string hex(std::string_view bytes);

}  // namespace kivo::core
