// The release manifest checks of the updater: the signed payload of the offered release, its signature
// under the product's key, and the order of version texts.
#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "updater/manifest.hpp"
#include "updater/update_client.hpp"

using namespace kivo;

namespace {

updater::UpdateClient& client() {
  static updater::UpdateClient* instance = [] {
    const auto product = fuzz::scratch() / "product.json";
    fuzz::write_file(
        product,
        R"({"update_public_key": "mQfra7/5gYjizN/dzL0Bh4t674AGIzdmgqgRWWPK/Do=", "release_channel": "stable"})");
    return new updater::UpdateClient("https://updates.example", fuzz::scratch() / "updater", product,
                                     fuzz::scratch() / "kivo");
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto manifest = core::try_parse_json(fuzz::as_text(data, size));
  if (!manifest) return 0;
  const core::Json* offered = manifest->is_object() ? core::json::find(*manifest, "release") : nullptr;
  const core::Json release = offered && offered->is_object() ? *offered : *manifest;
  try {
    client().verify(release);
  } catch (const core::UpdateError&) {
  }
  try {
    const std::string payload = updater::canonical_payload(release);
    KIVO_FUZZ_CHECK(core::try_parse_json(payload).has_value());
  } catch (const core::UpdateError&) {
  }
  const core::Json* version = release.is_object() ? core::json::find(release, "version") : nullptr;
  if (!version || !version->is_string()) return 0;
  try {
    const updater::VersionKey key = updater::version_key(version->get<std::string>());
    const updater::VersionKey current = updater::version_key(updater::PROGRAM_VERSION);
    // A strict order: exactly one of <, ==, > holds, and it turns round with the operands.
    const auto forward = key <=> current;
    const auto backward = current <=> key;
    KIVO_FUZZ_CHECK((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0));
    KIVO_FUZZ_CHECK((forward == 0) == (key == current));
  } catch (const core::UpdateError&) {
  }
  return 0;
}
