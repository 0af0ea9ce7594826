// Desktop control is built for Windows only; on this system every primitive refuses with the same text.
#include "platform/computer_backend.hpp"

#include <string>

#include "core/errors.hpp"

namespace kivo::platform {
namespace {

// Marked noreturn so that the overrides below that return a value can consist of this call alone:
// control leaves by the exception and no result has to be made up.
[[noreturn]] void refuse() { throw core::ComputerError(std::string(COMPUTER_WINDOWS_ONLY)); }

class UnsupportedComputerBackend final : public ComputerBackend {
 public:
  // The one member that answers instead of throwing, so a caller can ask it first and avoid the
  // ComputerError.
  bool supported() const override { return false; }
  std::vector<DesktopWindow> enumerate_windows() override { refuse(); }
  void show_window(int64_t, int) override { refuse(); }
  bool set_foreground_window(int64_t) override { refuse(); }
  void pause(std::chrono::milliseconds) override { refuse(); }
  unsigned send_input(const std::vector<KeyboardInput>&) override { refuse(); }
  void key_event(uint8_t, uint32_t) override { refuse(); }
  ScreenSize primary_screen_size() override { refuse(); }
  void set_cursor_position(int, int) override { refuse(); }
  void mouse_event(uint32_t) override { refuse(); }
  CapturedImage capture_screen_png(const std::filesystem::path&) override { refuse(); }
  bool open_in_default_browser(const std::string&) override { refuse(); }
  std::optional<std::filesystem::path> environment_folder(const std::string&) override { refuse(); }
  bool start_detached(const std::filesystem::path&, const std::vector<std::string>&) override { refuse(); }
};

}  // namespace

ComputerBackend& system_computer_backend() {
  // Built on the first call, with thread-safe initialisation, and shared by later ones. Callers
  // get a reference to it and must not delete it.
  static UnsupportedComputerBackend backend;
  return backend;
}

}  // namespace kivo::platform
