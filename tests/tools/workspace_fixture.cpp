/*
 * Gives each test its own folder tree below the system's temporary folder and a tool runtime that
 * works inside it. SetUp builds both, and TearDown deletes the tree. The put and get methods
 * resolve names against the workspace and leave the file access to the free functions.
 */
#include "tools/workspace_fixture.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/files.hpp"

namespace kivo::tools::testing {
namespace fs = std::filesystem;

void WorkspaceTest::SetUp() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Names of parameterized tests contain slashes, which would otherwise split the folder name into
  // nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  root_ = platform::files::resolve(fs::temp_directory_path() /
                                   ("kivo-filetools-" + std::to_string(::getpid()) + "-" + name));
  fs::remove_all(root_);
  fs::create_directories(root_ / "workspace");
  workspace_ = root_ / "workspace";
  runtime_ =
      ToolRuntime{.workspace = workspace_,
                  .write_policy = Policy::Ask,
                  .shell_policy = Policy::Ask,
                  .approval_callback = [this](const std::string& kind, const std::string& detail, HighRisk high_risk) {
                    // The answer is read when the question is asked, so a test can change it after
                    // SetUp.
                    questions_.push_back({kind, detail, high_risk == HighRisk::Yes});
                    return answer_;
                  }};
}

void WorkspaceTest::TearDown() {
  std::error_code error;
  // Owner rights on the root are restored first, since a test may have removed them and deletion
  // would fail. The error code keeps both calls from throwing.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(root_, error);
}

void WorkspaceTest::put(const std::string& relative, const std::string& bytes) const {
  write_bytes(workspace_ / platform::files::path_from_utf8(relative), bytes);
}

std::string WorkspaceTest::get(const std::string& relative) const {
  return read_bytes(workspace_ / platform::files::path_from_utf8(relative));
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kivo::tools::testing
