#pragma once
#include <string>

namespace kivo::platform {

// Opens an address in the user's default web browser (ShellExecute on Windows, xdg-open elsewhere).
// Returns false when no opener could be started.
bool open_url(const std::string& url);

}  // namespace kivo::platform
