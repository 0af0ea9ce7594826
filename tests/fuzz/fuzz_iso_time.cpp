// The ISO 8601 reader (schedules, records and account answers carry such texts). A time it accepts
// prints and reads back as the same instant.
#include "core/time.hpp"
#include "fuzz_support.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)core::iso_has_offset(text);
  const auto parsed = core::parse_iso(text, size % 2 ? 480 : 0);
  if (!parsed) return 0;
  const std::string printed = core::format_iso(*parsed);
  const auto again = core::parse_iso(printed);
  KIVO_FUZZ_CHECK(again && *again == *parsed);
  return 0;
}
