#pragma once
// Bytes in a Windows code page, to UTF-8 (the character sets of mail headers and the console's output).
#include <string>
#include <string_view>

namespace kivo::platform {

// Appends `bytes`, read in `code_page`, to `out` as UTF-8: a byte that starts no valid character becomes
// U+FFFD and reading goes on after it. False, with `out` untouched, when the system lacks the code page.
bool append_code_page_as_utf8(unsigned code_page, std::string_view bytes, std::string& out);

// The system's OEM code page, in which a console program without a manifest of its own (cmd.exe) writes:
// 936 on Chinese systems, 437 or 850 on others. This process's own (GetOEMCP) is UTF-8 by its manifest.
unsigned system_oem_code_page();

}  // namespace kivo::platform
