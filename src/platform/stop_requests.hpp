#pragma once
// Requests from outside to stop the program: Ctrl+C and SIGTERM on Linux; Ctrl+C, Ctrl+Break and closing
// the console window on Windows.
namespace kivo::core {
class Event;
}

namespace kivo::platform {

// From now on each such request sets the returned event (the same one on every call) instead of ending
// the process; the program stops in its own time. The event lives as long as the process, so a second
// request while the program exits still finds it. Call early in main: on Linux the signals are taken by
// a thread of their own, and threads started afterwards inherit them blocked.
core::Event& watch_stop_requests();

}  // namespace kivo::platform
