#pragma once
#include <string_view>

namespace kivo::core {

// Writes one line to standard output under a lock, so lines of different threads never mix.
void log_line(std::string_view line);

}  // namespace kivo::core
