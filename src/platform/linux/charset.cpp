// Character sets through glibc's iconv: every name it knows works.
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/charset.hpp"

namespace kivo::platform {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Iconv {
  iconv_t handle;
  explicit Iconv(const std::string& from) : handle(iconv_open("UTF-8", from.c_str())) {}
  ~Iconv() {
    if (valid()) iconv_close(handle);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

bool append_as_utf8(std::string_view bytes, std::string_view charset, std::string& out) {
  Iconv converter{std::string(charset)};
  if (!converter.valid()) return false;
  std::string input(bytes);
  char* in = input.data();
  size_t in_left = input.size();
  std::vector<char> buffer(4 * input.size() + 16);
  while (in_left > 0) {
    char* target = buffer.data();
    size_t target_left = buffer.size();
    const size_t done = iconv(converter.handle, &in, &in_left, &target, &target_left);
    out.append(buffer.data(), buffer.size() - target_left);
    if (done != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    out += REPLACEMENT;  // EILSEQ: skip the bad byte; EINVAL: a sequence cut off at the end
    if (errno == EINVAL) break;
    ++in;
    --in_left;
  }
  return true;
}

}  // namespace kivo::platform
