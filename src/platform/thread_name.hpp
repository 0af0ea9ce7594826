#pragma once
#include <string_view>

namespace kivo::platform {

// Names the calling thread ("kivo-…"; the system keeps the first 15 bytes, cut on a character boundary).
void set_thread_name(std::string_view name);

}  // namespace kivo::platform
