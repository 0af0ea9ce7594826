#pragma once
// The program's icon in the notification area: a click brings the window back, a right click offers
// "打开 Kivo" and "退出". Only Windows has one; elsewhere `start` refuses and the program runs without it.
#include <functional>
#include <memory>

namespace kivo::platform {

class TrayController {
 public:
  // Both callbacks run on the tray's own thread, so they must be safe to call from any thread.
  TrayController(std::function<void()> show, std::function<void()> exit);
  ~TrayController();
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  // Starts the thread "kivo-system-tray" and waits at most 2 seconds for the icon; returns whether it
  // was added. Without the Windows interfaces: false, and no thread is started.
  bool start();
  // Closes the hidden window (which removes the icon and ends the loop) and waits at most 2 seconds.
  void stop();
  bool available() const;
  // Whether `start` created a thread (tests of the refusal).
  bool thread_started_for_test() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::platform
