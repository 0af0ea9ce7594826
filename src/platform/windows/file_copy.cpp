// Without the Linux kernel's copy facilities the standard library copies; times and permission bits are
// carried over afterwards.
#include <system_error>

#include "core/errors.hpp"
#include "platform/file_copy.hpp"

namespace kivo::platform {

uintmax_t copy_file_with_times(const fs::path& source, const fs::path& target, CopyTarget kind) {
  std::error_code error;
  const auto options = kind == CopyTarget::New ? fs::copy_options::none : fs::copy_options::overwrite_existing;
  fs::copy_file(source, target, options, error);
  if (!error) fs::permissions(target, fs::status(source).permissions(), error);
  if (!error) fs::last_write_time(target, fs::last_write_time(source), error);
  if (error) throw core::IoError(error.message() + ": " + target.string());
  return fs::file_size(target);
}

}  // namespace kivo::platform
