// SIGINT and SIGTERM are taken by a thread that waits for them (sigwait), so the program stops quietly.
#include "platform/stop_requests.hpp"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "core/sync.hpp"
#include "platform/thread_name.hpp"

namespace kivo::platform {
namespace {

pthread_t signal_thread;

// Threads that libraries start before main (the web view's script engine has some) do not block the
// signals; one delivered to them is handed on to the waiting thread instead of ending the process.
extern "C" void pass_signal_on(int number) { pthread_kill(signal_thread, number); }

}  // namespace

core::Event& watch_stop_requests() {
  // Never destroyed: the signal thread is detached and may still set it while the process exits.
  static core::Event* const stop = new core::Event;
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread waiter([signals] {
      set_thread_name("kivo-signals");
      // It stays for the life of the process, so a second signal still finds it.
      for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) == 0) stop->set();
      }
    });
    signal_thread = waiter.native_handle();
    waiter.detach();
    struct sigaction action {};
    action.sa_handler = pass_signal_on;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
  return *stop;
}

}  // namespace kivo::platform
