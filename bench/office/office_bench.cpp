// Office files at the sizes users meet: one operation per process, so the peak resident memory printed
// is the operation's own.
//   bench_office write-xlsx ROWS COLUMNS OUT   a sheet of ROWS x COLUMNS, text and numbers by turns
//   bench_office write-docx PARAGRAPHS OUT     a document of PARAGRAPHS paragraphs of 200 characters
//   bench_office write-pptx SLIDES OUT         a presentation of SLIDES slides of ten bullets each
//   bench_office preview FILE                  the file panel's preview
// Prints "<milliseconds> <peak KiB>".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "office/presentation.hpp"
#include "office/word_document.hpp"
#include "office/workbook.hpp"
#include "preview/preview.hpp"

namespace {

// The peak of this program's own memory: getrusage's maximum would also count the process that started it,
// as it was before exec (a Python driver is larger than the operation measured).
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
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

// Text of `length` characters, Chinese and ASCII mixed, different for each `seed`.
std::string sample_text(uint32_t seed, size_t length) {
  std::string text = "段落 " + std::to_string(seed) + " ";
  while (text.size() < length) text += "工作区里的文件 files in the workspace ";
  text.resize(length);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
  return text;
}

void write_docx(uint32_t paragraphs, const char* out) {
  kivo::office::WordDocument document;
  document.add_heading("基准文档", 0);
  for (uint32_t i = 0; i < paragraphs; ++i) {
    if (i % 20 == 0) document.add_heading("第 " + std::to_string(i / 20 + 1) + " 节", 1);
    document.add_paragraph(sample_text(i, 200));
  }
  document.save(out);
}

void write_pptx(uint32_t slides, const char* out) {
  kivo::office::Presentation presentation;
  presentation.add_title_slide("基准演示", "副标题");
  for (uint32_t i = 0; i < slides; ++i) {
    std::vector<kivo::office::Bullet> bullets;
    for (int b = 0; b < 10; ++b) bullets.push_back({sample_text(i * 10 + b, 80), b % 3});
    presentation.add_content_slide("第 " + std::to_string(i + 1) + " 页", bullets);
  }
  presentation.save(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto start = std::chrono::steady_clock::now();
  if (mode == "write-xlsx" && argc == 5) {
    write_xlsx(static_cast<uint32_t>(std::atol(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])), argv[4]);
  } else if (mode == "write-docx" && argc == 4) {
    write_docx(static_cast<uint32_t>(std::atol(argv[2])), argv[3]);
  } else if (mode == "write-pptx" && argc == 4) {
    write_pptx(static_cast<uint32_t>(std::atol(argv[2])), argv[3]);
  } else if (mode == "preview" && argc == 3) {
    const auto shown = kivo::preview::preview_file(argv[2]);
    if (shown.value("kind", "") == "") return 1;
  } else {
    std::fprintf(stderr,
                 "usage: bench_office write-xlsx ROWS COLUMNS OUT | write-docx PARAGRAPHS OUT | write-pptx SLIDES OUT "
                 "| preview FILE\n");
    return 2;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f %ld\n", ms, peak_kib());
  return 0;
}
