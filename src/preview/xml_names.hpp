#pragma once
// Office parts put their elements in fixed namespaces under customary prefixes; the readers compare
// local names only, so a writer choosing other prefixes reads the same.
#include <cstring>
#include <pugixml.hpp>
#include <string_view>

namespace kivo::preview {

inline std::string_view local_name(const char* qualified) {
  const char* colon = std::strrchr(qualified, ':');
  return colon == nullptr ? std::string_view(qualified) : std::string_view(colon + 1);
}

// The first attribute with this local name ("w:val" and "val" alike); an empty attribute when none.
inline pugi::xml_attribute attribute(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute candidate : node.attributes())
    if (local_name(candidate.name()) == name) return candidate;
  return {};
}

// The relationship id of an element ("r:id"): a prefixed attribute, unlike a plain "id" beside it.
inline pugi::xml_attribute relationship_id(pugi::xml_node node) {
  for (pugi::xml_attribute candidate : node.attributes()) {
    const std::string_view name = candidate.name();
    if (name.find(':') != std::string_view::npos && local_name(candidate.name()) == "id") return candidate;
  }
  return {};
}

}  // namespace kivo::preview
