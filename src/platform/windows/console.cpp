// The console's output code page set to UTF-8 for the run, and the arguments from GetCommandLineW.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "platform/console.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {
namespace {

UINT previous_output_code_page = 0;

// The console is the parent's too (cmd.exe): it gets its code page back. What is still buffered goes
// out first, in the code page it was written for.
void restore_output_code_page() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  if (previous_output_code_page != 0) SetConsoleOutputCP(previous_output_code_page);
}

}  // namespace

void use_utf8_console() {
  static std::once_flag once;
  std::call_once(once, [] {
    const UINT current = GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8) return;  // no console, or already UTF-8
    if (!SetConsoleOutputCP(CP_UTF8)) return;
    previous_output_code_page = current;
    std::atexit(restore_output_code_page);
  });
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace kivo::platform
