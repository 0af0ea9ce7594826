// The store's readers of its own JSON files, which anything on the machine may have changed: the file of
// one kind holds the input, then the store reads it the ways the program does. Built once per kind
// (KIVO_STORE_KIND: 1 sessions, 2 settings, 3 memories, 4 skills, 5 schedules, 6 version records).
#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"

using namespace kivo;
namespace fs = std::filesystem;

namespace {

storage::LocalStore& store() {
  static storage::LocalStore* instance = new storage::LocalStore(fuzz::scratch() / "store");
  return *instance;
}

[[maybe_unused]] constexpr const char* kRecordId = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
[[maybe_unused]] constexpr const char* kRecordFile = "a1b2c3d4e5f60718293a4b5c6d7e8f90.json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  storage::LocalStore& s = store();
  try {
#if KIVO_STORE_KIND == 1
    fuzz::write_file(s.sessions_dir() / kRecordFile, bytes);
    core::Json listing = s.list_sessions();
    KIVO_FUZZ_CHECK(listing.is_array() && listing.size() <= 1);
    for (const core::Json& item : listing) KIVO_FUZZ_CHECK(item.is_object());
    (void)s.get_session(kRecordId);
#elif KIVO_STORE_KIND == 2
    fuzz::write_file(s.settings_path(), bytes);
    KIVO_FUZZ_CHECK(s.load_settings().is_object());
#elif KIVO_STORE_KIND == 3
    fuzz::write_file(s.memories_path(), bytes);
    KIVO_FUZZ_CHECK(s.list_memories().is_array());
    (void)s.delete_memory("nothere");
#elif KIVO_STORE_KIND == 4
    fuzz::write_file(s.skills_dir() / kRecordFile, bytes);
    KIVO_FUZZ_CHECK(s.list_skills().is_array());
    (void)s.get_skill(kRecordId);
#elif KIVO_STORE_KIND == 5
    fuzz::write_file(s.schedules_path(), bytes);
    KIVO_FUZZ_CHECK(s.list_schedules().is_array());
    (void)s.delete_schedule("nothere");
#elif KIVO_STORE_KIND == 6
    // A version record and its copy; the restore may only ever copy a file of the version folder (the
    // copy or the record itself), never one the record points to elsewhere.
    storage::FileVersions versions(s.versions_dir());
    const std::string relative = "docs/report.txt";
    const fs::path folder = versions.version_dir(relative);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    const std::string id = "20260102T030405123456-ab12cd";
    fuzz::write_file(folder / "20260102T030405123456-ab12cd.json", bytes);
    fuzz::write_file(folder / "20260102T030405123456-ab12cd.txt", "the copy");
    core::Json listing = versions.list_file_versions(relative);
    KIVO_FUZZ_CHECK(listing.is_array());
    const fs::path destination = fuzz::scratch() / "restored.txt";
    fs::remove(destination, ignored);
    if (versions.restore_file_version(relative, id, destination)) {
      std::ifstream in(destination, std::ios::binary);
      std::string restored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      KIVO_FUZZ_CHECK(restored == "the copy" || restored == bytes);
    }
#else
#error "KIVO_STORE_KIND names the store file"
#endif
  } catch (const core::InvalidInput&) {
  }
  return 0;
}
