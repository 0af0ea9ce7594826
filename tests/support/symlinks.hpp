#pragma once
// Tests that put symbolic links in a workspace. Linux always makes them; Windows only with developer
// mode or as administrator, and Wine not at all (CreateSymbolicLinkW is not implemented): there such a
// test is skipped, with the reason, when a probe link cannot be made.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.hpp"

namespace kivo::testing {

inline bool symbolic_links_work() {
  static const bool works = [] {
    TempFolder probe;
    std::error_code error;
    std::filesystem::create_symlink(probe / "target", probe / "link", error);
    return !error;
  }();
  return works;
}

}  // namespace kivo::testing

// At the start of a test that makes links (or before the part that does).
#ifdef _WIN32
#define KIVO_SKIP_WITHOUT_SYMLINKS()           \
  if (!::kivo::testing::symbolic_links_work()) \
  GTEST_SKIP() << "this Windows makes no symbolic links (Wine does not; Windows needs developer mode)"
#else
#define KIVO_SKIP_WITHOUT_SYMLINKS() \
  do {                               \
  } while (false)
#endif
