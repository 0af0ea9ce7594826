/*
 * Passes window requests on to whichever window the holder has at that moment. Each operation
 * takes its own shared pointer first, so the window object stays alive during the call even if the
 * holder is given another, and the holder's lock is not held while window code runs.
 */
#include "desktop/desktop_api.hpp"

namespace kivo::desktop {

void WindowHolder::set(std::shared_ptr<platform::DesktopWindow> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

std::shared_ptr<platform::DesktopWindow> WindowHolder::get() const {
  std::lock_guard lock(mutex_);
  return window_;
}

bool DesktopApi::minimize() {
  if (auto window = holder_.get()) window->minimize();
  return true;
}

bool DesktopApi::toggle_maximize() {
  auto window = holder_.get();
  if (!window) return false;
  // Keeps the flag and the window call together, so that two toggles at the same time cannot both
  // see the same state.
  std::lock_guard lock(mutex_);
  if (maximized_) {
    window->restore();
  } else {
    window->maximize();
  }
  maximized_ = !maximized_;
  return maximized_;
}

bool DesktopApi::close() {
  if (auto window = holder_.get()) window->destroy();
  return true;
}

platform::PageOperations DesktopApi::page_operations() {
  // The callbacks capture this object by pointer, so it must outlive their last call.
  return {{"minimize", [this] { return minimize(); }},
          {"toggle_maximize", [this] { return toggle_maximize(); }},
          {"close", [this] { return close(); }}};
}

void show_window(const WindowHolder& holder) {
  try {
    if (auto window = holder.get()) window->show();
  } catch (...) {
  }
}

void exit_application(const WindowHolder& holder) {
  try {
    if (auto window = holder.get()) window->destroy();
  } catch (...) {
  }
}

std::optional<std::string> choose_folder(const WindowHolder& holder, const std::string& current) {
  auto window = holder.get();
  if (!window) return std::nullopt;
  return window->choose_folder(current);
}

}  // namespace kivo::desktop
