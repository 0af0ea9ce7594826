#pragma once
#include <string_view>

namespace kivo::storage {

// A record id that may name a file: non-empty, Unicode letters and digits only (no dot, slash,
// backslash or hyphen can reach the file system), and not a name Windows reserves for a device.
bool is_valid_record_id(std::string_view id);

}  // namespace kivo::storage
