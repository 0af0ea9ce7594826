/*
 * Checks the pieces used to hand an update over to PowerShell: quoting of literals, the generated
 * script, its encoded form and the lookup of the program. The script is only inspected as text and
 * never run, so these tests need no PowerShell. The lookup test changes SystemRoot for the process
 * and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/base64.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "support/environment.hpp"
#include "support/skip.hpp"
#include "updater/hand_off.hpp"

namespace kivo::updater {
namespace {

namespace fs = std::filesystem;

// Inside single quotes only the quote itself needs escaping, by doubling. Two quotes therefore
// become four, and the enclosing pair makes six.
TEST(PowershellLiteral, QuotesAndDoublesSingleQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "''"},
      {"C:\\Users\\Anna\\Kivo.exe", "'C:\\Users\\Anna\\Kivo.exe'"},
      {"C:\\Users\\O'Brien\\x", "'C:\\Users\\O''Brien\\x'"},
      {"''", "''''''"},
      {"$env:x \"q\" `t", "'$env:x \"q\" `t'"},  // nothing else is special inside single quotes
      {"用户", "'用户'"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(powershell_literal(text), literal) << text;
}

// The paths contain a single quote, a space and a double quote, so the quoting is checked where
// the script uses it.
TEST(HandOffScript, EmbedsProcessPathsAndEveryStep) {
  HandOffPaths paths{"C:\\Users\\O'Brien\\AppData\\Roaming\\Kivo\\updates\\Kivo-Setup-5.0.3.exe",
                     "C:\\Program Files\\Kivo\\Kivo.exe",
                     "C:\\Users\\O'Brien\\AppData\\Roaming\\Kivo\\updates\\Kivo-Update-5.0.3.log",
                     "C:\\Users\\a\"b\\Kivo-Installer-5.0.3.log"};
  std::string script = hand_off_script(4242, paths);
  const char* expected[] = {
      "$ErrorActionPreference = 'Stop'\n",
      "$kivoProcessId = 4242\n",
      "$installerPath = 'C:\\Users\\O''Brien\\AppData\\Roaming\\Kivo\\updates\\Kivo-Setup-5.0.3.exe'\n",
      "$kivoExecutable = 'C:\\Program Files\\Kivo\\Kivo.exe'\n",
      "$updateLog = 'C:\\Users\\O''Brien\\AppData\\Roaming\\Kivo\\updates\\Kivo-Update-5.0.3.log'\n",
      "$installerLog = 'C:\\Users\\a\"b\\Kivo-Installer-5.0.3.log'\n",
      "(Get-Date).ToString('o') + ' ' + $Message",
      "[System.IO.File]::WriteAllText($updateLog",
      "Write-UpdateLog \"Waiting for Kivo process $kivoProcessId to exit.\" -First",
      "AddMinutes(5)",
      "Get-Process -Id $kivoProcessId",
      "throw 'Kivo did not exit within five minutes.'",
      "Start-Sleep -Milliseconds 250",
      "Write-UpdateLog 'Starting verified installer.'",
      ("@('/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/CLOSEAPPLICATIONS', ('/LOG=\"' + "
       "$installerLog.Replace('\"', '\"\"') + '\"')) -join ' '"),
      "Start-Process -FilePath $installerPath -ArgumentList $installerArguments -Wait -PassThru",
      "Write-UpdateLog \"Installer exit code: $exitCode\"",
      "throw \"Installer failed with exit code $exitCode.\"",
      "Test-Path -LiteralPath $kivoExecutable",
      "throw 'Updated Kivo executable was not found.'",
      "Start-Process -FilePath $kivoExecutable",
      "Write-UpdateLog 'Kivo restarted successfully.'",
      "Write-UpdateLog ('ERROR: ' + $_.Exception.Message)\n  exit 1",
  };
  // Each search starts where the previous fragment was found, so a step that is present but too
  // early fails as well.
  size_t at = 0;
  for (const char* part : expected) {
    size_t found = script.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\n" << script;
    at = found;
  }
}

TEST(HandOffScript, EncodedCommandIsTrimmedUtf16LittleEndian) {
  // The line breaks and spaces around the command must be gone after decoding, while the space
  // inside it stays.
  std::string encoded = encode_powershell_command("\n  Write-Host '用户 😀'\r\n ");
  std::string bytes = core::base64::decode_strict(encoded).value();
  std::string expected_units;
  // An ASCII character becomes its own byte followed by a zero byte, since the low byte comes
  // first.
  for (char c : std::string_view("Write-Host '")) expected_units += {c, '\0'};
  // Written out as bytes because the emoji lies outside the 16-bit range and takes two units.
  const unsigned char rest[] = {0x28, 0x75, 0x37, 0x62, ' ', 0, 0x3d, 0xd8, 0x00, 0xde, '\'', 0};
  expected_units.append(reinterpret_cast<const char*>(rest), sizeof(rest));
  EXPECT_EQ(bytes, expected_units);
}

// The full path is used only if the file exists there; otherwise the bare name leaves the choice
// to the search path.
TEST(HandOffScript, PowershellFromSystemRootOrTheSearchPath) {
  KIVO_SKIP_ON_WINDOWS("the lookup is checked with a SystemRoot made on a Linux file system");
  const char* saved = std::getenv("SystemRoot");
  // Copied because changing the environment may invalidate the pointer that getenv returned.
  std::string saved_value = saved ? saved : "";
  fs::path root = fs::temp_directory_path() / ("kivo-sysroot-" + core::new_id());
  std::string full = root.string() + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  kivo::testing::set_env("SystemRoot", root);
  EXPECT_EQ(powershell_program(), fs::path("powershell.exe"));  // not there
  // On this system the backslashes are part of one file name in the parent folder.
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream(full, std::ios::binary) << "";
  EXPECT_EQ(powershell_program(), fs::path(full));
  kivo::testing::unset_env("SystemRoot");
  EXPECT_EQ(powershell_program(), fs::path("powershell.exe"));  // C:\Windows\… does not exist here
  if (saved) kivo::testing::set_env("SystemRoot", saved_value);
  // Here the file lies beside root, not in it, because the backslashes belong to its name.
  // Removing root alone would leave it behind.
  fs::remove(full);
  fs::remove_all(root);
}

}  // namespace
}  // namespace kivo::updater
