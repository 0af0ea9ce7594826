// Office files at the sizes users meet: one operation per process, so the peak resident memory printed
// (getrusage) is the operation's own.
//   bench_office write-xlsx ROWS COLUMNS OUT   a sheet of ROWS x COLUMNS, text and numbers by turns
//   bench_office preview FILE                  the file panel's preview
// Prints "<milliseconds> <peak KiB>".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "office/workbook.hpp"
#include "preview/preview.hpp"

namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void write_xlsx(uint32_t rows, uint16_t columns, const char* out) {
  kivo::office::Workbook workbook;
  kivo::office::Worksheet& sheet = workbook.add_sheet("数据");
  for (uint32_t r = 1; r <= rows; ++r) {
    for (uint16_t c = 1; c <= columns; ++c) {
      if (c % 2 == 1) {
        sheet.write_text(r, c, "r" + std::to_string(r) + "c" + std::to_string(c));
      } else {
        sheet.write_number(r, c, r * 0.5 + c);
      }
    }
  }
  workbook.save(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto start = std::chrono::steady_clock::now();
  if (mode == "write-xlsx" && argc == 5) {
    write_xlsx(static_cast<uint32_t>(std::atol(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])), argv[4]);
  } else if (mode == "preview" && argc == 3) {
    const auto shown = kivo::preview::preview_file(argv[2]);
    if (shown.value("kind", "") == "") return 1;
  } else {
    std::fprintf(stderr, "usage: bench_office write-xlsx ROWS COLUMNS OUT | preview FILE\n");
    return 2;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f %ld\n", ms, peak_kib());
  return 0;
}
