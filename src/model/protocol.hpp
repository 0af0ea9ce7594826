#pragma once
// The wire protocols a provider is spoken to in, read from the catalog's word once.
#include <string_view>

namespace kivo::model {

enum class Protocol {
  OpenAI,     // chat completions, bearer key
  Azure,      // chat completions, api-key header
  Anthropic,  // the messages interface
};

// "azure" and "anthropic" name theirs; every other word (none included) speaks chat completions.
inline Protocol parse_protocol(std::string_view word) {
  if (word == "anthropic") return Protocol::Anthropic;
  if (word == "azure") return Protocol::Azure;
  return Protocol::OpenAI;
}

}  // namespace kivo::model
