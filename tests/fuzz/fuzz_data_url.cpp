// The attachment reader of chat requests: the first line is the declared type, the rest the data URL.
#include "app/attachment_data.hpp"
#include "fuzz_support.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const size_t newline = input.find('\n');
  const std::string mime = core::text::casefold(input.substr(0, newline == std::string_view::npos ? 0 : newline));
  const std::string_view url = newline == std::string_view::npos ? input : input.substr(newline + 1);
  app::AttachmentProblem problem;
  const auto read = app::read_data_url(url, mime, problem);
  KIVO_FUZZ_CHECK(read.has_value() == (problem == app::AttachmentProblem::None));
  if (!read) return 0;
  // Like Python's strict reading, unused low bits of the last character are ignored, so only the length
  // and a decode of the canonical spelling must agree.
  const std::string canonical = core::base64::encode(read->bytes);
  KIVO_FUZZ_CHECK(canonical.size() == read->encoded.size());
  KIVO_FUZZ_CHECK(core::base64::decode_strict(canonical) == read->bytes);
  return 0;
}
