// Replays a fuzz target's corpus without libFuzzer, in the ordinary build: every seed and every input that
// once failed goes through the reader again. A crash, a hang (the test's time-out) or a broken check
// fails the test. Usage: kivo_fuzz_replay <target> <corpus folder>... (missing folders are skipped)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/files.hpp"

#define KIVO_FUZZ_TARGET(name) extern "C" int kivo_fuzz_##name(const uint8_t* data, size_t size);
#include "replay_targets.inc"
#undef KIVO_FUZZ_TARGET

int main(int argc, char** argv) {
  using Entry = int (*)(const uint8_t*, size_t);
  const std::map<std::string, Entry> targets = {
#define KIVO_FUZZ_TARGET(name) {#name, &kivo_fuzz_##name},
#include "replay_targets.inc"
#undef KIVO_FUZZ_TARGET
  };
  if (argc < 3 || targets.count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: kivo_fuzz_replay <target> <corpus folder>...\n");
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    if (!std::filesystem::is_directory(argv[i])) continue;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s\n", kivo::platform::files::utf8_path(file.filename()).c_str());
    std::fflush(stdout);
    targets.at(argv[1])(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return files.empty() ? 1 : 0;
}
