/*
 * Declares the whole-file byte helpers with which the storage tests plant and inspect files.
 */
#pragma once
#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace kivo::storage::testing {

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kivo::storage::testing
