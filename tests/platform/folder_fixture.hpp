#pragma once
// A fixture with a fresh folder of its own, by its real path (the file rules resolve every link, and the
// system's temporary folder may be reached through one). Names are UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace kivo::platform::files {

class FolderTest : public ::testing::Test {
 protected:
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      out.push_back(utf8_path(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }

  kivo::testing::TempFolder folder_;
  std::filesystem::path root_ = std::filesystem::canonical(folder_.path());
};

}  // namespace kivo::platform::files
