#pragma once
// What the window and its page say to each other, and the addresses it lets the page reach: the page's
// object `window.kivoDesktop` posts {"kivoDesktopCall": id, "name": operation} and the window answers
// {"kivoDesktopAnswer": id, "result": …} or {"kivoDesktopAnswer": id, "error": text}, which settles the
// call's promise. No system calls here, so it is tested on any system.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo::platform::page_messages {

// The operation every page object has besides the page operations: a window drag from the title bar.
inline constexpr std::string_view START_DRAG = "start_drag";

// The script run in every new document: it defines `window.kivoDesktop` with one member per operation
// name and START_DRAG, only in the top document of `origin`, and announces it with the event
// "kivo-desktop-ready". With `text_select` false the page's text cannot be selected.
std::string bridge_script(const std::vector<std::string>& operations, const std::string& origin, bool text_select);

// The script that runs a test body as an async function and posts its result (or its error).
std::string test_script(const std::string& body);

struct Call {
  int64_t id = 0;
  std::string name;
};
// The JSON text of the test script's result.
struct TestResult {
  std::string json;
};
// A message the page posted, as JSON; anything that is neither a call nor a test result is nothing.
std::variant<std::monostate, Call, TestResult> parse(std::string_view json);

std::string answer(int64_t id, bool result);
std::string refusal(int64_t id, std::string_view reason);

// "http://127.0.0.1:5000/x" → "http://127.0.0.1:5000".
std::string origin_of(const std::string& url);
// The origin itself or a path below it.
bool is_own_page(std::string_view url, std::string_view origin);
// Addresses handed to the default browser when the page tries to open them.
bool opens_in_browser(std::string_view url);

// "#f4f8f6" as red, green, blue.
std::optional<std::array<uint8_t, 3>> parse_colour(std::string_view text);

// The arguments of a Chromium browser that shows `url` as an app window of its own, with its own
// profile in `profile_folder` (UTF-8).
std::vector<std::string> app_mode_arguments(const std::string& url, const std::string& profile_folder, int width,
                                            int height);

}  // namespace kivo::platform::page_messages
