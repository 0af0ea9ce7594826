// Linux has no notification-area icon of ours: the program runs without it.
#include "platform/tray_controller.hpp"

namespace kivo::platform {

struct TrayController::State {
  std::function<void()> show;
  std::function<void()> exit;
};

TrayController::TrayController(std::function<void()> show, std::function<void()> exit)
    : state_(std::make_shared<State>(State{std::move(show), std::move(exit)})) {}

TrayController::~TrayController() = default;

bool TrayController::start() { return false; }

void TrayController::stop() {}

bool TrayController::available() const { return false; }

bool TrayController::thread_started_for_test() const { return false; }

}  // namespace kivo::platform
