/*
 * Lets the computer tools run without touching a real desktop. A test sets the answer fields, runs
 * a tool against this backend, then compares calls and the recorded arguments. Most overrides add
 * their line to calls before they answer, so a refused or failed action is recorded too; supported
 * and environment_folder leave no line. Actions do not change the answers: bringing a window to
 * the front, for example, leaves windows as the test set it.
 */
#pragma once
// A desktop that records every primitive the computer tools call, in order, and answers from fields the
// test sets. Header-only so that the tool tests pick it up without a build change.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "platform/computer_backend.hpp"

namespace kivo::tools::testing {

class FakeComputerBackend final : public platform::ComputerBackend {
 public:
  // What the desktop looks like and how it answers.
  bool is_supported = true;
  std::vector<platform::DesktopWindow> windows;
  // False plays a system that refuses the switch; the attempt still appears in calls.
  bool allow_foreground = true;
  // A smaller number plays a partial insert: with 4 records and a value of 3, send_input returns
  // 3. Zero is a real answer, not the same as absent.
  std::optional<unsigned> inserted_events;  // absent: all of them
  platform::ScreenSize screen{1920, 1080};
  std::string png_bytes = "fake PNG capture";
  bool default_browser_opens = true;
  std::map<std::string, std::filesystem::path> environment;
  bool process_starts = true;

  // What was done, one line per primitive.
  std::vector<std::string> calls;
  // Holds the last batch only, since each send_input overwrites it, while key_events and
  // mouse_events grow with every call.
  std::vector<platform::KeyboardInput> sent_records;
  std::vector<std::pair<uint8_t, uint32_t>> key_events;
  std::vector<uint32_t> mouse_events;
  std::filesystem::path started_program;
  std::vector<std::string> started_arguments;
  std::string opened_url;

  bool supported() const override { return is_supported; }
  std::vector<platform::DesktopWindow> enumerate_windows() override {
    calls.push_back("enumerate_windows");
    return windows;
  }
  void show_window(int64_t handle, int command) override {
    calls.push_back("show_window " + std::to_string(handle) + " " + std::to_string(command));
  }
  bool set_foreground_window(int64_t handle) override {
    calls.push_back("set_foreground_window " + std::to_string(handle));
    return allow_foreground;
  }
  // Returns at once, so a tool's waits are recorded but cost the test no time.
  void pause(std::chrono::milliseconds duration) override {
    calls.push_back("pause " + std::to_string(duration.count()));
  }
  unsigned send_input(const std::vector<platform::KeyboardInput>& records) override {
    calls.push_back("send_input " + std::to_string(records.size()));
    sent_records = records;
    return inserted_events.value_or(static_cast<unsigned>(records.size()));
  }
  // The line in calls gives only the order; the key and its flags are in key_events, in the same
  // sequence.
  void key_event(uint8_t virtual_key, uint32_t flags) override {
    calls.push_back("key_event");
    key_events.emplace_back(virtual_key, flags);
  }
  platform::ScreenSize primary_screen_size() override {
    calls.push_back("primary_screen_size");
    return screen;
  }
  // Coordinates are recorded as received, without limiting them to the screen, so a test sees
  // exactly what the tool computed.
  void set_cursor_position(int x, int y) override {
    calls.push_back("set_cursor_position " + std::to_string(x) + " " + std::to_string(y));
  }
  void mouse_event(uint32_t flags) override {
    calls.push_back("mouse_event");
    mouse_events.push_back(flags);
  }
  // Really writes a file, replacing an existing one, so the tool can read it back. The size
  // returned comes from screen and not from the bytes, which are no real image by default. A path
  // that cannot be opened throws IoError.
  platform::CapturedImage capture_screen_png(const std::filesystem::path& path) override {
    calls.push_back("capture_screen_png");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw core::IoError("cannot write " + path.string());
    out << png_bytes;
    return {screen.width, screen.height};
  }
  bool open_in_default_browser(const std::string& url) override {
    calls.push_back("open_in_default_browser");
    opened_url = url;
    return default_browser_opens;
  }
  // A name missing from the map counts as unset and gives nullopt.
  std::optional<std::filesystem::path> environment_folder(const std::string& name) override {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  }
  bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
    calls.push_back("start_detached");
    started_program = program;
    started_arguments = arguments;
    return process_starts;
  }
};

}  // namespace kivo::tools::testing
