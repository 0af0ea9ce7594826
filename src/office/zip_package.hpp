#pragma once
// An Open Packaging container built in memory: named parts in the order added, deflated.
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::office {

class ZipPackage {
 public:
  void add(std::string name, std::string bytes);
  // A part made of `pieces` one after the other, read where they are: they must outlive bytes(). Large
  // parts are added so, not copied.
  void add_view(std::string name, std::vector<std::string_view> pieces);
  // The zip archive of every part; throws core::IoError when the archive cannot be built.
  std::string bytes() const;
  // Writes the archive to `path` as it is built, replacing the file as a whole; throws core::IoError.
  void save(const std::filesystem::path& path) const;

 private:
  // Builds the archive and hands its bytes to `sink` piece by piece.
  void write(const std::function<void(std::string_view)>& sink) const;

  struct Part {
    std::string name;
    std::string owned;
    std::vector<std::string_view> pieces;  // empty: `owned` is the part
  };
  // A deque keeps the buffers where they are while libzip holds pointers into them.
  std::deque<Part> parts_;
};

}  // namespace kivo::office
