#pragma once
// The hand-off that installs an update after the program has exited: a PowerShell script that waits
// for this process, runs the installer silently, logs every step and starts the program again.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::updater {

// The text as a PowerShell single-quoted literal: quotes around it, every ' inside doubled.
std::string powershell_literal(std::string_view text);

struct HandOffPaths {
  std::filesystem::path installer;
  std::filesystem::path executable;
  std::filesystem::path log;
  std::filesystem::path installer_log;
};

// The script for the process `process_id` (not yet trimmed).
std::string hand_off_script(unsigned long process_id, const HandOffPaths& paths);
// The script trimmed of surrounding white space, as UTF-16LE in standard base64 (-EncodedCommand).
std::string encode_powershell_command(std::string_view script);
// %SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe ("C:\Windows" when SystemRoot is unset);
// the bare "powershell.exe" (found through the search path) when that file does not exist.
std::filesystem::path powershell_program();
// The arguments PowerShell is started with for an encoded command.
std::vector<std::string> powershell_arguments(const std::string& encoded_command);

}  // namespace kivo::updater
