// The provider catalog: rows, capabilities, fallback and independence of the returned copies.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "model/providers.hpp"

namespace kivo::model {
namespace {

using core::Json;

TEST(ProviderCatalogTest, RowsInOrderWithCapabilities) {
  const Json catalog = provider_catalog();
  ASSERT_EQ(catalog.size(), 22u);
  EXPECT_EQ(catalog.front()["id"], "openai");
  EXPECT_EQ(catalog.back()["id"], "custom");
  std::set<std::string> ids;
  const std::regex color("#[0-9a-f]{6}");
  for (const Json& row : catalog) {
    SCOPED_TRACE(row.dump());
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "mark", "kind", "protocol", "base_url", "model", "color",
                                              "capabilities"}));
    EXPECT_TRUE(ids.insert(row["id"].get<std::string>()).second);
    EXPECT_TRUE(std::regex_match(row["color"].get<std::string>(), color));
    const std::string protocol = row["protocol"];
    EXPECT_TRUE(protocol == "openai" || protocol == "anthropic" || protocol == "azure");
    const std::string base = row["base_url"];
    const std::string id = row["id"];
    if (id == "ollama" || id == "lmstudio") {
      EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
    } else if (id != "custom") {
      EXPECT_EQ(base.rfind("https://", 0), 0u);
      EXPECT_NE(base.back(), '/');
    }
    EXPECT_EQ(row["capabilities"][0], "text");
    EXPECT_EQ(row["capabilities"][1], "tools");
  }
}

TEST(ProviderCatalogTest, PathsAndProtocolsOfSelectedRows) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"openai", "openai", "/v1"},          {"anthropic", "anthropic", "/v1"},
      {"gemini", "openai", "/v1beta/openai"}, {"qwen", "openai", "/compatible-mode/v1"},
      {"zhipu", "openai", "/api/paas/v4"},  {"openrouter", "openai", "/api/v1"},
      {"groq", "openai", "/openai/v1"},     {"fireworks", "openai", "/inference/v1"},
      {"azure", "azure", "/openai/v1"},
  };
  for (const auto& [id, protocol, path] : cases) {
    const Json row = get_provider(id);
    EXPECT_EQ(row["protocol"], protocol) << id;
    const std::string base = row["base_url"];
    EXPECT_EQ(base.substr(base.size() - path.size()), path) << id;
    EXPECT_EQ(base.find('/', 8), base.size() - path.size()) << id << ": host, then the path";
  }
  const std::string perplexity = get_provider("perplexity")["base_url"];
  EXPECT_EQ(perplexity.find('/', 8), std::string::npos) << "no path";
  EXPECT_NE(get_provider("azure")["base_url"].get<std::string>().find("YOUR-RESOURCE"), std::string::npos);
  EXPECT_EQ(get_provider("azure")["model"], "YOUR-DEPLOYMENT");
  EXPECT_EQ(get_provider("custom")["base_url"], "");
  EXPECT_EQ(get_provider("custom")["mark"], "⌘");
}

TEST(ProviderCatalogTest, CapabilityTableAndDefaults) {
  std::vector<std::string> listed;
  for (const auto& [id, words] : PROVIDER_CAPABILITIES) listed.emplace_back(id);
  EXPECT_EQ(listed, (std::vector<std::string>{"openai", "anthropic", "gemini", "xai", "qwen", "zhipu", "moonshot",
                                              "minimax", "openrouter", "hunyuan", "nvidia", "azure", "ollama",
                                              "lmstudio", "custom"}));
  const std::vector<std::pair<std::string, Json>> cases = {
      {"deepseek", {"text", "tools"}},
      {"siliconflow", {"text", "tools"}},
      {"openai", {"text", "tools", "image", "audio"}},
      {"anthropic", {"text", "tools", "image"}},
      {"nvidia", {"text", "tools"}},
      {"minimax", {"text", "tools", "image", "audio"}},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(get_provider(id)["capabilities"], expected) << id;
}

TEST(ProviderCatalogTest, UnknownIdsFallBackToCustom) {
  for (const std::string id : {"", "OpenAI", "no-such-provider", " openai"}) {
    const Json row = get_provider(id);
    EXPECT_EQ(row["id"], "custom") << id;
    EXPECT_EQ(row["protocol"], "openai");
    EXPECT_EQ(row["capabilities"], Json({"text", "tools"}));
  }
}

TEST(ProviderCatalogTest, ReturnedRowsAreIndependentCopies) {
  Json row = get_provider("openai");
  row["base_url"] = "changed";
  row["capabilities"].push_back("video");
  Json catalog = provider_catalog();
  catalog[0]["name"] = "changed";
  EXPECT_EQ(get_provider("openai")["base_url"], "https://api.openai.com/v1");
  EXPECT_EQ(get_provider("openai")["capabilities"].size(), 4u);
  EXPECT_EQ(provider_catalog()[0]["name"], "OpenAI");
}

}  // namespace
}  // namespace kivo::model
