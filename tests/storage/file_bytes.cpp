/*
 * Reads and writes whole files in binary mode for the storage tests, so bytes pass unchanged, and
 * throws std::runtime_error naming the path when the file cannot be opened.
 */
#include "storage/file_bytes.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kivo::storage::testing {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kivo::storage::testing
