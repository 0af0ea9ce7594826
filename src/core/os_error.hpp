#pragma once
// The operating system's error texts as the user reads them: in Chinese for the failures a user can act
// on (a full disk, a read-only folder, a refused access), the system's own text for the rest.
#include <string>

namespace kivo::core {

// The text for errno value `error`, e.g. 28 → "磁盘空间不足".
std::string os_error_text(int error);

}  // namespace kivo::core
