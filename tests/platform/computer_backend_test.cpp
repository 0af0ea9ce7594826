/*
 * Runs a table of calls on the backend that system_computer_backend returns and expects a
 * ComputerError from each. A row pairs a name with a closure; one loop runs the rows in turn and
 * compares the text of what they throw. supported() stands apart, since it answers false instead
 * of throwing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "platform/computer_backend.hpp"

namespace kivo::platform {
namespace {

// Desktop control is built for Windows only: here every primitive refuses with the same text, so no
// caller can reach the desktop by skipping the `supported` check.
TEST(ComputerBackendOnThisSystem, EveryPrimitiveRefuses) {
  ComputerBackend& backend = system_computer_backend();
  EXPECT_FALSE(backend.supported());
  // Wrapped in closures, so nothing runs while the table is built and each throw happens inside
  // the loop's try, next to the name it belongs to.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"enumerate_windows", [&] { backend.enumerate_windows(); }},
      {"show_window", [&] { backend.show_window(1, SW_RESTORE_COMMAND); }},
      {"set_foreground_window", [&] { backend.set_foreground_window(1); }},
      {"pause", [&] { backend.pause(std::chrono::milliseconds(150)); }},
      {"send_input", [&] { backend.send_input({KeyboardInput{.scan = 'a', .flags = KEYEVENTF_UNICODE_FLAG}}); }},
      {"key_event", [&] { backend.key_event(0x11, 0); }},
      {"primary_screen_size", [&] { backend.primary_screen_size(); }},
      {"set_cursor_position", [&] { backend.set_cursor_position(1, 1); }},
      {"mouse_event", [&] { backend.mouse_event(MOUSEEVENTF_LEFTDOWN_FLAG); }},
      {"capture_screen_png", [&] { backend.capture_screen_png("/nonexistent/shot.png"); }},
      {"open_in_default_browser", [&] { backend.open_in_default_browser("https://example.com"); }},
      {"environment_folder", [&] { backend.environment_folder("PROGRAMFILES"); }},
      {"start_detached", [&] { backend.start_detached("/bin/true", {}); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      // Reached when the call returned normally; the failure is non-fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << name << " did not refuse";
    } catch (const core::ComputerError& error) {
      EXPECT_STREQ(error.what(), "首个正式版的电脑操作只支持 Windows") << name;
    }
  }
}

}  // namespace
}  // namespace kivo::platform
