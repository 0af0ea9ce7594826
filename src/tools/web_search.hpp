#pragma once
// web_search over Brave Search or Tavily, with numbered sources for citation.
#include <string>
#include <string_view>

namespace kivo::tools {

class ToolRegistry;

inline constexpr std::string_view BRAVE_SEARCH_ORIGIN = "https://api.search.brave.com";
inline constexpr std::string_view TAVILY_ORIGIN = "https://api.tavily.com";
inline constexpr std::string_view CITATION_INSTRUCTION = "回答中请使用 [标题](URL) 标注来源。";

// The service's base address: KIVO_BRAVE_SEARCH_URL / KIVO_TAVILY_URL when set (proxies, tests), else the
// public host; without a trailing slash.
std::string brave_search_origin();
std::string tavily_origin();

// Form encoding of a query value (UTF-8, spaces as "+").
std::string form_encode(std::string_view text);

void register_web_search(ToolRegistry& registry);

}  // namespace kivo::tools
