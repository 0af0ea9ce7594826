// The local frame's readers: the JSON body (length, size limit, UTF-8, JSON object) and the web folder's
// file lookup, which must never answer with a file outside the folder.
#include "core/errors.hpp"
#include "core/text.hpp"
#include "fake_connection.hpp"
#include "fuzz_support.hpp"
#include "server/request_body.hpp"
#include "server/static_files.hpp"

using namespace kivo;

namespace {

constexpr std::string_view kSecret = "outside the web folder";

const fuzz::fs::path& web_root() {
  static const fuzz::fs::path root = [] {
    fuzz::fs::path base = fuzz::scratch() / "site";
    fuzz::fs::create_directories(base / "web" / "assets");
    fuzz::write_file(base / "web" / "index.html", "<html>__KIVO_TOKEN__</html>");
    fuzz::write_file(base / "web" / "assets" / "app.js", "export {}");
    fuzz::write_file(base / "secret.txt", kSecret);
    // Wine makes no links: there the tree has no "up" link.
    std::error_code no_links;
    fuzz::fs::create_directory_symlink("../", base / "web" / "up", no_links);
    return base / "web";
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  server::Request request;
  std::string rest;
  if (!fuzz::split_request(fuzz::as_text(data, size), request, rest)) return 0;

  fuzz::BufferConnection connection(request, rest);
  try {
    core::Json body = server::read_json_body(connection);
    KIVO_FUZZ_CHECK(body.is_object());
  } catch (const core::InvalidInput&) {
  } catch (const core::IoError&) {
  }
  // The decoder's verdict agrees with the UTF-8 check used elsewhere.
  KIVO_FUZZ_CHECK(server::utf8_decode_error(rest).has_value() != core::text::is_valid_utf8(rest));

  try {
    server::StaticFile file = server::load_static_file(web_root(), request.path, "token");
    KIVO_FUZZ_CHECK(file.bytes.find(kSecret) == std::string::npos);
  } catch (const core::IoError&) {
  }
  return 0;
}
