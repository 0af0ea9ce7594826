// The model-listing pager: pages separated by a form feed are read as the listing reads them, each page
// giving the address of the next.
#include <set>

#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "model/provider_chat_client.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  std::vector<model::ModelEntry> entries;
  std::set<std::string> seen;
  std::string page = "https://models.example/v1/models";
  constexpr size_t kMaxEntries = 50;
  try {
    while (!page.empty()) {
      const size_t cut = rest.find('\f');
      const std::string_view body = rest.substr(0, cut);
      const std::string next = model::read_models_page(body, page, entries, seen, kMaxEntries);
      KIVO_FUZZ_CHECK(entries.size() <= kMaxEntries);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
      page = next;
    }
  } catch (const core::ModelError&) {
  } catch (const core::InvalidInput&) {
  }
  std::set<std::string> ids;
  for (const auto& entry : entries)
    KIVO_FUZZ_CHECK(!entry.id.empty() && !entry.name.empty() && ids.insert(entry.id).second);
  return 0;
}
