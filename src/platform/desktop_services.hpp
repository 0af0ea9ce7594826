#pragma once
#include <filesystem>
#include <string>

namespace kivo::platform {

// Opens an address in the user's default web browser (ShellExecute on Windows, xdg-open elsewhere).
// Returns false when no opener could be started. Windows takes only http and https addresses: its shell
// would run a program or open a file named the same way.
bool open_url(const std::string& url);

// The folder of the running program (where web/ and product.json lie beside it); the current folder
// when the system cannot tell.
std::filesystem::path program_folder();

}  // namespace kivo::platform
