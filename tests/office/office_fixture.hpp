/*
 * Gives each test its own folder under the system's temporary folder, emptied before the test body
 * runs and deleted after it.
 */
#pragma once
// A scratch folder per test for the files the writers produce.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo::office::testing {

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    scratch_ = std::filesystem::temp_directory_path() / ("kivo-office-" + std::to_string(::getpid()) + "-" + name);
    // A killed run can leave a folder behind that a later process with the same pid would find.
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed deletion from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::filesystem::path scratch_;
};

}  // namespace kivo::office::testing
