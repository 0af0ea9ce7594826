/*
 * Builds the JavaScript that gives a page its bridge object and handles the JSON that passes over
 * it, working on text alone. A page's call gets a number in the script's `post`, comes in through
 * parse as a Call, and is settled by an answer or refusal carrying the same number. A test
 * script's outcome takes the same way in and becomes a TestResult. The remaining functions are
 * helpers for addresses, colours and browser arguments, and none of them keeps state between
 * calls.
 */
#include "platform/windows/window/page_messages.hpp"

#include "core/json.hpp"

namespace kivo::platform::page_messages {

namespace {

// Far above any call or test result; a page posting more is not heard.
constexpr size_t kMaxMessageBytes = 1 << 20;
constexpr size_t kMaxNameBytes = 64;

// A dumped JSON string is also a JavaScript string literal, with quotes and backslashes escaped,
// so a name or origin holding them cannot end the literal early.
std::string js_string(std::string_view text) { return core::Json(std::string(text)).dump(); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Each operation becomes a member like "x": () => post("x"), so arguments the page passes are
// dropped. Call numbers start at 1 in each document. An answer removes its entry from `pending`
// before settling it, so a second answer with the same number is ignored.
std::string bridge_script(const std::vector<std::string>& operations, const std::string& origin, bool text_select) {
  std::string members;
  for (const std::string& name : operations) {
    members += "    " + js_string(name) + ": () => post(" + js_string(name) + "),\n";
  }
  members += "    " + js_string(START_DRAG) + ": () => post(" + js_string(START_DRAG) + "),\n";
  std::string style;
  if (!text_select) {
    // The script runs before the document is parsed, when there may be no head yet, so the style
    // waits for DOMContentLoaded. It stands behind the script's early return and so applies only
    // to the top document of the origin.
    style =
        "  document.addEventListener('DOMContentLoaded', () => {\n"
        "    const style = document.createElement('style');\n"
        "    style.textContent = '* { user-select: none; }';\n"
        "    document.head.appendChild(style);\n"
        "  }, { once: true });\n";
  }
  // The object is fixed before any page script runs; the event tells a page that looked earlier.
  return "(() => {\n"
         "  const webview = window.chrome && window.chrome.webview;\n"
         "  if (window !== window.top || location.origin !== " +
         js_string(origin) +
         " || !webview) return;\n"
         "  const pending = new Map();\n"
         "  let last = 0;\n"
         "  webview.addEventListener('message', (event) => {\n"
         "    const answer = event.data;\n"
         "    if (!answer || typeof answer !== 'object' || !pending.has(answer.kivoDesktopAnswer)) return;\n"
         "    const call = pending.get(answer.kivoDesktopAnswer);\n"
         "    pending.delete(answer.kivoDesktopAnswer);\n"
         "    if (typeof answer.error === 'string') call.reject(new Error(answer.error));\n"
         "    else call.resolve(answer.result);\n"
         "  });\n"
         "  const post = (name) => new Promise((resolve, reject) => {\n"
         "    last += 1;\n"
         "    pending.set(last, { resolve, reject });\n"
         "    webview.postMessage({ kivoDesktopCall: last, name });\n"
         "  });\n"
         "  const api = Object.freeze({\n" +
         members +
         "  });\n"
         "  Object.defineProperty(window, 'kivoDesktop', { value: api, writable: false, configurable: false });\n"
         "  const ready = () => window.dispatchEvent(new Event('kivo-desktop-ready'));\n"
         "  ready();\n"
         "  document.addEventListener('DOMContentLoaded', ready, { once: true });\n" +
         style + "})();\n";
}

// The body is a function body, so it must `return` its value. The newline after it keeps a
// trailing // comment from swallowing the closing brace. An undefined value is sent as null,
// because JSON.stringify(undefined) gives no string and parse accepts only a string here.
std::string test_script(const std::string& body) {
  return "(async () => {\n" + body +
         "\n})().then(\n"
         "  (value) => window.chrome.webview.postMessage(\n"
         "      { kivoDesktopTest: JSON.stringify(value === undefined ? null : value) }),\n"
         "  (error) => window.chrome.webview.postMessage(\n"
         "      { kivoDesktopTest: JSON.stringify({ script_error: String((error && error.message) || error) }) }));\n";
}

std::variant<std::monostate, Call, TestResult> parse(std::string_view json) {
  if (json.size() > kMaxMessageBytes) return std::monostate{};
  // The last argument turns exceptions off: malformed text gives a discarded value, caught by the
  // next check.
  const core::Json message = core::Json::parse(json, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::monostate{};
  // The test key is looked at first, so a message holding both keys counts as a test result, or as
  // nothing when its value is not a string.
  if (auto test = message.find("kivoDesktopTest"); test != message.end()) {
    if (!test->is_string()) return std::monostate{};
    return TestResult{test->get<std::string>()};
  }
  const auto id = message.find("kivoDesktopCall");
  const auto name = message.find("name");
  // Both fields must be there with the right type; an id of 1.5 or "1" makes the whole message
  // nothing.
  if (id == message.end() || name == message.end() || !id->is_number_integer() || !name->is_string()) {
    return std::monostate{};
  }
  std::string text = name->get<std::string>();
  if (text.empty() || text.size() > kMaxNameBytes) return std::monostate{};
  return Call{id->get<int64_t>(), std::move(text)};
}

// `id` must be the one from the Call; the page's script ignores an answer whose number is not
// pending.
std::string answer(int64_t id, bool result) {
  core::Json message = core::Json::object();
  message["kivoDesktopAnswer"] = id;
  message["result"] = result;
  return message.dump();
}

// The script rejects the promise when `error` is a string, so no `result` is sent.
std::string refusal(int64_t id, std::string_view reason) {
  core::Json message = core::Json::object();
  message["kivoDesktopAnswer"] = id;
  message["error"] = std::string(reason);
  return message.dump();
}

std::string origin_of(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  // The search starts behind "://", or its own slashes would be taken for the start of the path.
  const size_t path = url.find_first_of("/?#", scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

bool is_own_page(std::string_view url, std::string_view origin) {
  // Every text starts with an empty one, so an empty origin is refused explicitly.
  if (origin.empty() || !url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool opens_in_browser(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:");
}

std::optional<std::array<uint8_t, 3>> parse_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<uint8_t, 3> colour{};
  for (size_t i = 0; i < colour.size(); ++i) {
    // The digit pairs start at 1, 3 and 5. In "#f4f8f6" the first is 15 * 16 + 4 = 244, followed
    // by 248 and 246.
    const int high = hex_digit(text[1 + 2 * i]);
    const int low = hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    colour[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return colour;
}

std::vector<std::string> app_mode_arguments(const std::string& url, const std::string& profile_folder, int width,
                                            int height) {
  // Each element is one whole argument without quotes, so a folder with spaces still needs quoting
  // if these are joined into a command line.
  return {"--app=" + url, "--user-data-dir=" + profile_folder, "--no-first-run", "--no-default-browser-check",
          "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
}

}  // namespace kivo::platform::page_messages
