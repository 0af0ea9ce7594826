#pragma once
// What the hand-off needs from the running system. Only Windows runs installers; elsewhere the
// download stops before a hand-off would start.
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::updater {

// Whether this system can run the installer hand-off at all.
bool hand_off_supported();
unsigned long current_process_id();
// The absolute path of the running program's executable.
std::filesystem::path running_executable();
// Starts `program` with `arguments` detached, hidden and in a new process group, standard streams on
// the null device and no handles inherited; does not wait. Throws core::IoError when it cannot start.
void start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace kivo::updater
