/*
 * Turns a request path into the bytes and media type of a file under the web folder. The path is
 * stripped, resolved and checked against the root before anything is read, and a path inside the
 * root that names no regular file falls back to the root's index.html. The type is taken from the
 * file finally chosen, not from the request.
 */
#include "server/static_files.hpp"

#include <map>

#include "core/text.hpp"
#include "platform/files.hpp"

namespace kivo::server {

namespace fs = std::filesystem;

std::string content_type_for(const fs::path& name) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "application/javascript"},
      {".mjs", "application/javascript"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain"},
      {".md", "text/markdown"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml"},
      {".pdf", "application/pdf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/x-wav"},
      {".webmanifest", "application/manifest+json"},
  };
  // Lower-casing lets "LOGO.PNG" find ".png"; an extension not listed becomes
  // application/octet-stream.
  std::string extension = core::text::ascii_lower(platform::files::utf8_path(name.extension()));
  auto it = types.find(extension);
  std::string type = it == types.end() ? "application/octet-stream" : it->second;
  if (core::text::starts_with(type, "text/") || type == "application/javascript") type += "; charset=utf-8";
  return type;
}

StaticFile load_static_file(const fs::path& web_root, std::string_view request_path, std::string_view token) {
  StaticFile file;
  // The system cuts names at a NUL byte, so such a name could mean another file than the one checked.
  if (request_path.find('\0') != std::string_view::npos) return file;
  // Leading slashes must go, since joining an absolute path with operator/ would discard the root.
  std::string_view relative = request_path;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (relative.empty()) relative = "index.html";

  fs::path root = platform::files::resolve(web_root);
  fs::path target = platform::files::resolve(root / platform::files::path_from_utf8(relative));
  // Both sides are resolved before they are compared, so ".." steps are judged by where they lead.
  if (!platform::files::is_within(target, root)) return file;
  std::error_code ec;
  // The error_code overload reports a failed lookup as false, which leads to index.html instead of
  // an exception.
  if (!fs::is_regular_file(target, ec)) target = root / "index.html";
  file.found = true;
  file.bytes = platform::files::read_all(target);
  // The test is on the file name alone, so an index.html in a subfolder gets the token too.
  if (target.filename() == "index.html") file.bytes = core::text::replace_all(file.bytes, "__KIVO_TOKEN__", token);
  file.content_type = content_type_for(target.filename());
  return file;
}

}  // namespace kivo::server
