#pragma once
// A temporary workspace with a runtime whose approval callback records every question.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools::testing {

struct Question {
  std::string kind;
  std::string detail;
  bool high_risk = false;
};

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes bytes below the workspace (parents created) and reads them back.
  void put(const std::string& relative, const std::string& bytes) const;
  std::string get(const std::string& relative) const;
  core::Json call(std::string_view tool, const core::Json& arguments) const {
    return runtime_.execute(tool, arguments);
  }

  std::filesystem::path root_;       // holds the workspace and room outside it
  std::filesystem::path workspace_;  // root / "workspace", links resolved
  ToolRuntime runtime_;
  std::vector<Question> questions_;
  bool answer_ = true;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kivo::tools::testing
