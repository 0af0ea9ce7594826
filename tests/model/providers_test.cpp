// The provider catalog: rows, capabilities, fallback and independence of the returned copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "model/providers.hpp"

namespace kivo::model {
namespace {

using core::Json;

TEST(ProviderCatalogTest, RowsInOrderWithCapabilities) {
  const Json catalog = provider_catalog();
  ASSERT_EQ(catalog.size(), 22u);
  EXPECT_EQ(catalog.front()["id"], "openai");
  EXPECT_EQ(catalog.back()["id"], "custom");
  // insert() reports false for an id already present, which is how a duplicate row is caught.
  std::set<std::string> ids;
  // regex_match has to cover the whole text, so capitals, short forms such as "#fff" and
  // surrounding spaces all fail.
  const std::regex color("#[0-9a-f]{6}");
  for (const Json& row : catalog) {
    SCOPED_TRACE(row.dump());
    // The keys are compared as a sequence, so a row must also keep the order in which its members
    // were written. Sorted keys would begin with "base_url" and fail.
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
    // The two local rows use plain HTTP on the loopback address. The custom row has an empty base
    // address, so it is left out of both checks; the remaining rows need HTTPS and no slash at the
    // end.
    if (id == "ollama" || id == "lmstudio") {
      EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
    } else if (id != "custom") {
      EXPECT_EQ(base.rfind("https://", 0), 0u);
      EXPECT_NE(base.back(), '/');
    }
    // The first two capabilities are the same in each row; image and audio can only come after
    // them.
    EXPECT_EQ(row["capabilities"][0], "text");
    EXPECT_EQ(row["capabilities"][1], "tools");
  }
}

// Every row as the catalog lists it. `base` is the path after the public host, or the whole address for the
// rows on the local machine; "custom" has none.
TEST(ProviderCatalogTest, EveryRowAsListed) {
  struct Row {
    std::string id, name, mark, kind, protocol, base, model, color;
    std::vector<std::string> capabilities;
  };
  // The order matters, because the loop below pairs these rows with the catalog by index. A
  // provider inserted in the middle has to be inserted at the same place here.
  const std::vector<Row> rows = {
      {"openai", "OpenAI", "O", "云端", "openai", "/v1", "gpt-5", "#111827", {"text", "tools", "image", "audio"}},
      {"anthropic",
       "Anthropic",
       "A",
       "云端",
       "anthropic",
       "/v1",
       "claude-sonnet-4-5",
       "#b86b45",
       {"text", "tools", "image"}},
      {"gemini",
       "Google Gemini",
       "G",
       "云端",
       "openai",
       "/v1beta/openai",
       "gemini-2.5-pro",
       "#4285f4",
       {"text", "tools", "image", "audio"}},
      {"xai", "xAI Grok", "X", "云端", "openai", "/v1", "grok-4", "#111827", {"text", "tools", "image"}},
      {"deepseek", "DeepSeek", "D", "云端", "openai", "/v1", "deepseek-chat", "#4d6bfe", {"text", "tools"}},
      {"qwen",
       "通义千问",
       "Q",
       "国内",
       "openai",
       "/compatible-mode/v1",
       "qwen-plus",
       "#6f47e5",
       {"text", "tools", "image", "audio"}},
      {"zhipu", "智谱 GLM", "Z", "国内", "openai", "/api/paas/v4", "glm-4-plus", "#315efb", {"text", "tools", "image"}},
      {"moonshot",
       "Moonshot Kimi",
       "K",
       "国内",
       "openai",
       "/v1",
       "moonshot-v1-auto",
       "#111827",
       {"text", "tools", "image"}},
      {"minimax",
       "MiniMax",
       "M",
       "国内",
       "openai",
       "/v1",
       "MiniMax-Text-01",
       "#eb5648",
       {"text", "tools", "image", "audio"}},
      {"siliconflow",
       "硅基流动",
       "S",
       "聚合",
       "openai",
       "/v1",
       "deepseek-ai/DeepSeek-V3",
       "#1a9d78",
       {"text", "tools"}},
      {"openrouter",
       "OpenRouter",
       "OR",
       "400+ 模型",
       "openai",
       "/api/v1",
       "openrouter/auto",
       "#6d5dfc",
       {"text", "tools", "image"}},
      {"mistral", "Mistral AI", "M", "云端", "openai", "/v1", "mistral-large-latest", "#f0a400", {"text", "tools"}},
      {"groq",
       "Groq",
       "GQ",
       "高速推理",
       "openai",
       "/openai/v1",
       "llama-3.3-70b-versatile",
       "#f55036",
       {"text", "tools"}},
      {"together",
       "Together AI",
       "T",
       "开源模型",
       "openai",
       "/v1",
       "meta-llama/Llama-3.3-70B-Instruct-Turbo",
       "#2563eb",
       {"text", "tools"}},
      {"perplexity", "Perplexity", "P", "联网搜索", "openai", "", "sonar-pro", "#20808d", {"text", "tools"}},
      {"fireworks",
       "Fireworks AI",
       "F",
       "高速推理",
       "openai",
       "/inference/v1",
       "accounts/fireworks/models/llama-v3p3-70b-instruct",
       "#7c3aed",
       {"text", "tools"}},
      {"hunyuan",
       "腾讯混元",
       "H",
       "国内",
       "openai",
       "/v1",
       "hunyuan-turbos-latest",
       "#146fff",
       {"text", "tools", "image"}},
      {"nvidia",
       "NVIDIA NIM",
       "N",
       "模型目录",
       "openai",
       "/v1",
       "nvidia/nemotron-3-super",
       "#76b900",
       {"text", "tools"}},
      {"azure",
       "Azure OpenAI",
       "AZ",
       "企业云",
       "azure",
       "/openai/v1",
       "YOUR-DEPLOYMENT",
       "#0078d4",
       {"text", "tools", "image", "audio"}},
      {"ollama",
       "Ollama 本地模型",
       "OL",
       "本机",
       "openai",
       "http://127.0.0.1:11434/v1",
       "qwen3:8b",
       "#1f2937",
       {"text", "tools", "image"}},
      {"lmstudio",
       "LM Studio 本地模型",
       "LM",
       "本机",
       "openai",
       "http://127.0.0.1:1234/v1",
       "local-model",
       "#6d5dfc",
       {"text", "tools", "image"}},
      {"custom", "自定义兼容接口", "⌘", "自定义", "openai", "", "", "#64748b", {"text", "tools"}},
  };
  const Json catalog = provider_catalog();
  // ASSERT instead of EXPECT: the loop indexes the catalog by the size of `rows`, so a shorter
  // catalog must end the test first.
  ASSERT_EQ(catalog.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Json& listed = catalog[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(listed["id"], row.id);
    EXPECT_EQ(listed["name"], row.name);
    EXPECT_EQ(listed["mark"], row.mark);
    EXPECT_EQ(listed["kind"], row.kind);
    EXPECT_EQ(listed["protocol"], row.protocol);
    EXPECT_EQ(listed["model"], row.model);
    EXPECT_EQ(listed["color"], row.color);
    // Compared as a vector, so the order of the capabilities counts as well as their presence.
    EXPECT_EQ(listed["capabilities"].get<std::vector<std::string>>(), row.capabilities);
    const std::string base = listed["base_url"];
    // These rows are compared by their whole address, the custom one against the empty text. For
    // the others only the scheme, the path and the presence of a host are checked, so a changed
    // host name passes here.
    if (row.base.starts_with("http://") || row.id == "custom") {
      EXPECT_EQ(base, row.base);
    } else {
      ASSERT_TRUE(base.starts_with("https://")) << base;
      const size_t path = base.find('/', 8);
      EXPECT_EQ(path == std::string::npos ? "" : base.substr(path), row.base);
      EXPECT_GT(std::min(path, base.size()), 8u) << "a host stands before the path";
    }
    // Lookup by id must return the same row as the listing, member for member.
    EXPECT_EQ(get_provider(row.id), listed);
  }
}

TEST(ProviderCatalogTest, PathsAndProtocolsOfSelectedRows) {
  // The second field is the protocol and the third the path. Except for anthropic and azure, the
  // rows here speak "openai", whatever their path looks like.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"openai", "openai", "/v1"},
      {"anthropic", "anthropic", "/v1"},
      {"gemini", "openai", "/v1beta/openai"},
      {"qwen", "openai", "/compatible-mode/v1"},
      {"zhipu", "openai", "/api/paas/v4"},
      {"openrouter", "openai", "/api/v1"},
      {"groq", "openai", "/openai/v1"},
      {"fireworks", "openai", "/inference/v1"},
      {"azure", "azure", "/openai/v1"},
  };
  for (const auto& [id, protocol, path] : cases) {
    const Json row = get_provider(id);
    EXPECT_EQ(row["protocol"], protocol) << id;
    const std::string base = row["base_url"];
    // The end of the address alone would also accept an extra segment before the path. The next
    // check closes that gap: the first slash after the scheme must be where the expected path
    // begins.
    EXPECT_EQ(base.substr(base.size() - path.size()), path) << id;
    EXPECT_EQ(base.find('/', 8), base.size() - path.size()) << id << ": host, then the path";
  }
  const std::string perplexity = get_provider("perplexity")["base_url"];
  EXPECT_EQ(perplexity.find('/', 8), std::string::npos) << "no path";
  // Only a part of the address is searched for, so the rest of the Azure host is not fixed by this
  // test.
  EXPECT_NE(get_provider("azure")["base_url"].get<std::string>().find("YOUR-RESOURCE"), std::string::npos);
  EXPECT_EQ(get_provider("azure")["model"], "YOUR-DEPLOYMENT");
  EXPECT_EQ(get_provider("custom")["base_url"], "");
  EXPECT_EQ(get_provider("custom")["mark"], "⌘");
}

TEST(ProviderCatalogTest, CapabilityTableAndDefaults) {
  std::vector<std::string> listed;
  // Collects the ids in table order, so moving an entry of PROVIDER_CAPABILITIES fails the
  // comparison just as adding or removing one does.
  for (const auto& [id, words] : PROVIDER_CAPABILITIES) listed.emplace_back(id);
  EXPECT_EQ(listed,
            (std::vector<std::string>{"openai", "anthropic", "gemini", "xai", "qwen", "zhipu", "moonshot", "minimax",
                                      "openrouter", "hunyuan", "nvidia", "azure", "ollama", "lmstudio", "custom"}));
  // deepseek and siliconflow are missing from the table, so their rows show the default of text
  // and tools. nvidia is in the table and has the same two words, so an entry there does not imply
  // further capabilities. The braces build JSON arrays: an object would need key and value pairs.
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
  // Ids are matched exactly. Neither case nor surrounding spaces are adjusted, so "OpenAI" and "
  // openai" are as unknown as the empty text, and the answer is the custom row instead of an error
  // or an empty value.
  for (const std::string id : {"", "OpenAI", "no-such-provider", " openai"}) {
    const Json row = get_provider(id);
    EXPECT_EQ(row["id"], "custom") << id;
    EXPECT_EQ(row["protocol"], "openai");
    EXPECT_EQ(row["capabilities"], Json({"text", "tools"}));
  }
}

TEST(ProviderCatalogTest, ReturnedRowsAreIndependentCopies) {
  // Both ways of reading the catalog are changed, at the top level and inside the nested
  // capabilities array. If either handed out shared data, the fresh reads below would show
  // "changed" or five capabilities instead of four.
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
