// The fast summary scanner of session files against the full parser: it may give up (unsure), but what it
// decides must be what parsing the whole text decides.
#include "fuzz_support.hpp"
#include "storage/session_scan.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const storage::ScanResult scan = storage::scan_session_summary(bytes);
  if (scan.outcome == storage::ScanOutcome::Unsure) return 0;
  const std::optional<core::Json> parsed = core::try_parse_json(bytes);
  if (scan.outcome == storage::ScanOutcome::Summary) {
    KIVO_FUZZ_CHECK(parsed.has_value());
    KIVO_FUZZ_CHECK(storage::is_session_record(*parsed));
    KIVO_FUZZ_CHECK(storage::summarize_session(*parsed) == scan.summary);
  } else {
    KIVO_FUZZ_CHECK(!parsed || !storage::is_session_record(*parsed));
  }
  return 0;
}
