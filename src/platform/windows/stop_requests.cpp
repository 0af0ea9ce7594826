// The console's control events: Ctrl+C and Ctrl+Break set the event; so does closing the console (or
// the session ending), after which the system ends the process once the handler returns, so the
// handler waits while the program stops (the system allows it a few seconds).
#include "platform/stop_requests.hpp"

#include <windows.h>

#include <mutex>

#include "core/sync.hpp"

namespace kivo::platform {
namespace {

// Never destroyed: the system calls the handler on a thread of its own, also while the process exits.
core::Event& stop_event() {
  static core::Event* const event = new core::Event;
  return *event;
}

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stop_event().set();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop_event().set();
      // Returning would end the process at once; main's return ends it (and this thread) instead.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

core::Event& watch_stop_requests() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(on_console_event, TRUE); });
  return stop_event();
}

}  // namespace kivo::platform
