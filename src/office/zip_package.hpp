#pragma once
// An Open Packaging container built in memory: named parts in the order added, deflated.
#include <deque>
#include <string>
#include <utility>

namespace kivo::office {

class ZipPackage {
 public:
  void add(std::string name, std::string bytes);
  // The zip archive of every part; throws core::IoError when the archive cannot be built.
  std::string bytes() const;

 private:
  // A deque keeps the buffers where they are while libzip holds pointers into them.
  std::deque<std::pair<std::string, std::string>> parts_;
};

}  // namespace kivo::office
