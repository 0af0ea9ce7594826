// Opening a web address: the shell hands it to the system's browser. Under Wine that is winebrowser,
// which starts the Linux xdg-open; scripts/test-windows puts a recording one first on PATH and names
// its log in KIVO_FAKE_BROWSER_LOG, so the address is seen arriving at the browser hand-off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/desktop_services.hpp"

namespace {

std::string read_log(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowsOpenLink, AWebAddressReachesTheBrowserAndOtherTextsDoNot) {
  const char* log = std::getenv("KIVO_FAKE_BROWSER_LOG");
  // Without the recording browser this would open a real one.
  if (log == nullptr || *log == '\0') GTEST_SKIP() << "run by scripts/test-windows, which records the hand-off";
  for (const char* refused : {"file:///C:/Windows/win.ini", "C:\\Windows\\notepad.exe", "javascript:alert(1)"})
    EXPECT_FALSE(kivo::platform::open_url(refused)) << refused;
  const std::string address = "http://127.0.0.1:9/kivo-smoke?q=%E4%B8%AD&n=1";
  ASSERT_TRUE(kivo::platform::open_url(address));
  std::string seen;
  for (int i = 0; i < 150 && seen.find(address) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = read_log(log);
  }
  EXPECT_NE(seen.find(address), std::string::npos) << "the browser hand-off saw: " << seen;
  EXPECT_EQ(seen.find("win.ini"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("notepad"), std::string::npos) << seen;
}

}  // namespace
