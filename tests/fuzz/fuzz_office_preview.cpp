// The Office readers of the file preview, over a workspace file of the input's bytes. Built once per
// format (KIVO_OFFICE_FORMAT: 1 Word, 2 Excel, 3 PowerPoint). A damaged file is refused with a message;
// nothing may crash, hang or take unbounded memory.
#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "preview/office_readers.hpp"
#include "preview/preview.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if KIVO_OFFICE_FORMAT == 1
  static const auto path = fuzz::scratch() / "document.docx";
#elif KIVO_OFFICE_FORMAT == 2
  static const auto path = fuzz::scratch() / "workbook.xlsx";
#elif KIVO_OFFICE_FORMAT == 3
  static const auto path = fuzz::scratch() / "slides.pptx";
#else
#error "KIVO_OFFICE_FORMAT names the format"
#endif
  fuzz::write_file(path, fuzz::as_text(data, size));
  try {
    core::Json preview = preview::preview_file(path);
    KIVO_FUZZ_CHECK(preview.is_object());
  } catch (const core::InvalidInput&) {
  } catch (const core::IoError&) {
  }
  return 0;
}
