// The TOML loader of the start-up configuration.
#include "config/config.hpp"
#include "core/errors.hpp"
#include "fuzz_support.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process; each input then overwrites the same file.
  static const std::string path = (fuzz::scratch() / "kivo.toml").string();
  fuzz::write_file(path, fuzz::as_text(data, size));
  try {
    config::Config loaded = config::Config::load(path);
    // Both loaded policies must turn into words that is_policy recognises, whatever the file said;
    // files refused with InvalidInput or IoError skip this check.
    KIVO_FUZZ_CHECK(config::is_policy(config::policy_word(loaded.write_policy)) &&
                    config::is_policy(config::policy_word(loaded.shell_policy)));
  } catch (const core::InvalidInput&) {
  } catch (const core::IoError&) {
  }
  return 0;
}
