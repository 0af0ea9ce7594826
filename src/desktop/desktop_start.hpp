#pragma once
#include "core/sync.hpp"

namespace kivo::desktop {

// The desktop start: configuration, the application, the scheduler, the local server on a free loopback
// port and the window on it, with the global shortcut and the tray icon; returns 0 once the window has
// closed and everything is stopped. Setting `stop` (Ctrl+C, SIGTERM) closes the window. A failure to
// start (configuration, window) is thrown after what was started has been stopped.
int run_desktop(core::Event& stop);

// Set to a script to run in the page once it has loaded (its result is printed to stdout); for tests.
inline constexpr const char* SCRIPT_FOR_TEST_VARIABLE = "KIVO_DESKTOP_SCRIPT_FOR_TEST";

}  // namespace kivo::desktop
