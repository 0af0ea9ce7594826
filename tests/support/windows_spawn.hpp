#pragma once
// Starting a child on Windows for the test helpers (Subprocess, ChildProcess): a command line quoted
// the way the C runtime splits it (platform/windows/command_line.hpp), the environment as a block of UTF-16 text, and
// the three standard handles given to that child alone. Included only by the Windows sources of tests/support.
#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::testing::windows {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The current environment with `changes` applied (an empty value removes the variable when
// `unset_empty`), names compared without case as Windows does, sorted as CreateProcess expects.
std::wstring environment_block(const std::map<std::string, std::string>& changes, bool unset_empty);

struct Started {
  HANDLE process = nullptr;
  DWORD id = 0;
};

// Starts `argv` (argv[0] is the program; ".exe" is added when it has no extension) with a hidden console
// of its own, with `input`, `output` and `error` as its standard handles (each made inheritable for the
// start only). Throws std::runtime_error with the system's error code when it cannot start.
Started start_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      bool unset_empty, HANDLE input, HANDLE output, HANDLE error);

// The null device for reading, not inheritable.
HANDLE open_null_input();

// Asks the child to stop as Ctrl+C in its console would; when that cannot be delivered, ends the
// process with `fallback_code`.
void request_stop(const Started& child, UINT fallback_code);

}  // namespace kivo::testing::windows
