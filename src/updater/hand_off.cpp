/*
 * Prepares what is needed to start the PowerShell hand-off, without starting anything itself. The
 * text from hand_off_script goes through encode_powershell_command, and the result becomes the
 * last of the powershell_arguments for the program that powershell_program finds.
 */
#include "updater/hand_off.hpp"

#include <cstdlib>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace kivo::updater {

namespace {

std::string literal(const std::filesystem::path& path) { return powershell_literal(platform::files::utf8_path(path)); }

// Writes the low byte first, so 0x4E2D becomes 2D 4E. Only the lower 16 bits are kept; larger code
// points must be split beforehand.
void append_utf16le(std::string& out, char32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

}  // namespace

// PowerShell expands nothing inside single quotes, so "$" and backticks in a path stay as they are
// and only the quote needs doubling: it's becomes 'it''s'.
std::string powershell_literal(std::string_view text) { return "'" + core::text::replace_all(text, "'", "''") + "'"; }

// Log lines start with the local time in round-trip form ("o": seven fractional digits and the offset)
// and are appended as UTF-8 without a byte-order mark.
std::string hand_off_script(unsigned long process_id, const HandOffPaths& paths) {
  std::string script;
  // Turns cmdlet errors into terminating ones, so that the catch block of the script sees and logs
  // them.
  script += "$ErrorActionPreference = 'Stop'\n";
  script += "$kivoProcessId = " + std::to_string(process_id) + "\n";
  script += "$installerPath = " + literal(paths.installer) + "\n";
  script += "$kivoExecutable = " + literal(paths.executable) + "\n";
  script += "$updateLog = " + literal(paths.log) + "\n";
  script += "$installerLog = " + literal(paths.installer_log) + "\n";
  // This fixed part uses the variables assigned above, so their names must match. The first log
  // line replaces an old log, later ones append. If the wait exceeds five minutes or the installer
  // returns a code other than 0, the script logs the error and exits with 1 without starting the
  // program.
  script += R"ps(
$utf8 = New-Object System.Text.UTF8Encoding($false)
function Write-UpdateLog([string]$Message, [switch]$First) {
  $line = (Get-Date).ToString('o') + ' ' + $Message + "`r`n"
  if ($First) {
    [System.IO.File]::WriteAllText($updateLog, $line, $utf8)
  } else {
    [System.IO.File]::AppendAllText($updateLog, $line, $utf8)
  }
}
try {
  Write-UpdateLog "Waiting for Kivo process $kivoProcessId to exit." -First
  $deadline = (Get-Date).ToUniversalTime().AddMinutes(5)
  while (Get-Process -Id $kivoProcessId -ErrorAction SilentlyContinue) {
    if ((Get-Date).ToUniversalTime() -gt $deadline) {
      throw 'Kivo did not exit within five minutes.'
    }
    Start-Sleep -Milliseconds 250
  }
  Write-UpdateLog 'Starting verified installer.'
  $installerArguments = @('/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/CLOSEAPPLICATIONS', ('/LOG="' + $installerLog.Replace('"', '""') + '"')) -join ' '
  $installer = Start-Process -FilePath $installerPath -ArgumentList $installerArguments -Wait -PassThru
  $exitCode = $installer.ExitCode
  Write-UpdateLog "Installer exit code: $exitCode"
  if ($exitCode -ne 0) {
    throw "Installer failed with exit code $exitCode."
  }
  if (-not (Test-Path -LiteralPath $kivoExecutable)) {
    throw 'Updated Kivo executable was not found.'
  }
  Start-Process -FilePath $kivoExecutable | Out-Null
  Write-UpdateLog 'Kivo restarted successfully.'
} catch {
  Write-UpdateLog ('ERROR: ' + $_.Exception.Message)
  exit 1
}
)ps";
  return script;
}

std::string encode_powershell_command(std::string_view script) {
  std::string utf16;
  for (char32_t cp : core::text::decode(core::text::trim(script))) {
    // Code points above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
    // ten bits give 0xD83D and lower ten 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_utf16le(utf16, 0xD800 + (cp >> 10));
      append_utf16le(utf16, 0xDC00 + (cp & 0x3FF));
    } else {
      append_utf16le(utf16, cp);
    }
  }
  return core::base64::encode(utf16);
}

std::filesystem::path powershell_program() {
  const char* system_root = std::getenv("SystemRoot");
  std::string root = system_root && *system_root ? system_root : "C:\\Windows";
  std::string full = root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  std::error_code ec;
  // The error_code overload makes a failed check count as "not there", so the bare name is used
  // instead of an exception.
  if (std::filesystem::exists(platform::files::path_from_utf8(full), ec)) return platform::files::path_from_utf8(full);
  return "powershell.exe";
}

// The encoded command must directly follow -EncodedCommand. Base64 has no spaces or quotes, so the
// script needs no further quoting.
std::vector<std::string> powershell_arguments(const std::string& encoded_command) {
  return {"-NoLogo",      "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
          "-WindowStyle", "Hidden",     "-EncodedCommand", encoded_command};
}

}  // namespace kivo::updater
