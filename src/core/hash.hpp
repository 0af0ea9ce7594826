#pragma once
#include <string>
#include <string_view>

namespace kivo::core {

// SHA-256 of the bytes, as raw bytes and as lowercase hex.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// Compares in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kivo::core
