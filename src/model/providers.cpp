/*
 * Holds the provider catalog as two constant tables and turns its rows into JSON on request. The
 * display and connection fields come from the first table and the capability words from the
 * second, joined by the id string during each call. Nothing is cached, so callers may change the
 * objects they receive. The tables hold views of string literals, which live as long as the
 * program.
 */
#include "model/providers.hpp"

namespace kivo::model {

// The size is part of the type declared in the header, so adding a row means changing 22 in both
// places. Too many rows do not compile, but too few leave blank rows at the end, and back() would
// then give a blank row instead of "custom". The fifth field is a word for parse_protocol().
const std::array<ProviderRow, 22> PROVIDERS = {{
    {"openai", "OpenAI", "O", "云端", "openai", "https://api.openai.com/v1", "gpt-5", "#111827"},
    {"anthropic", "Anthropic", "A", "云端", "anthropic", "https://api.anthropic.com/v1", "claude-sonnet-4-5",
     "#b86b45"},
    {"gemini", "Google Gemini", "G", "云端", "openai", "https://generativelanguage.googleapis.com/v1beta/openai",
     "gemini-2.5-pro", "#4285f4"},
    {"xai", "xAI Grok", "X", "云端", "openai", "https://api.x.ai/v1", "grok-4", "#111827"},
    {"deepseek", "DeepSeek", "D", "云端", "openai", "https://api.deepseek.com/v1", "deepseek-chat", "#4d6bfe"},
    {"qwen", "通义千问", "Q", "国内", "openai", "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-plus",
     "#6f47e5"},
    {"zhipu", "智谱 GLM", "Z", "国内", "openai", "https://open.bigmodel.cn/api/paas/v4", "glm-4-plus", "#315efb"},
    {"moonshot", "Moonshot Kimi", "K", "国内", "openai", "https://api.moonshot.cn/v1", "moonshot-v1-auto", "#111827"},
    {"minimax", "MiniMax", "M", "国内", "openai", "https://api.minimaxi.com/v1", "MiniMax-Text-01", "#eb5648"},
    {"siliconflow", "硅基流动", "S", "聚合", "openai", "https://api.siliconflow.cn/v1", "deepseek-ai/DeepSeek-V3",
     "#1a9d78"},
    {"openrouter", "OpenRouter", "OR", "400+ 模型", "openai", "https://openrouter.ai/api/v1", "openrouter/auto",
     "#6d5dfc"},
    {"mistral", "Mistral AI", "M", "云端", "openai", "https://api.mistral.ai/v1", "mistral-large-latest", "#f0a400"},
    {"groq", "Groq", "GQ", "高速推理", "openai", "https://api.groq.com/openai/v1", "llama-3.3-70b-versatile",
     "#f55036"},
    {"together", "Together AI", "T", "开源模型", "openai", "https://api.together.xyz/v1",
     "meta-llama/Llama-3.3-70B-Instruct-Turbo", "#2563eb"},
    {"perplexity", "Perplexity", "P", "联网搜索", "openai", "https://api.perplexity.ai", "sonar-pro", "#20808d"},
    {"fireworks", "Fireworks AI", "F", "高速推理", "openai", "https://api.fireworks.ai/inference/v1",
     "accounts/fireworks/models/llama-v3p3-70b-instruct", "#7c3aed"},
    {"hunyuan", "腾讯混元", "H", "国内", "openai", "https://api.hunyuan.cloud.tencent.com/v1", "hunyuan-turbos-latest",
     "#146fff"},
    {"nvidia", "NVIDIA NIM", "N", "模型目录", "openai", "https://integrate.api.nvidia.com/v1",
     "nvidia/nemotron-3-super", "#76b900"},
    {"azure", "Azure OpenAI", "AZ", "企业云", "azure", "https://YOUR-RESOURCE.openai.azure.com/openai/v1",
     "YOUR-DEPLOYMENT", "#0078d4"},
    {"ollama", "Ollama 本地模型", "OL", "本机", "openai", "http://127.0.0.1:11434/v1", "qwen3:8b", "#1f2937"},
    {"lmstudio", "LM Studio 本地模型", "LM", "本机", "openai", "http://127.0.0.1:1234/v1", "local-model", "#6d5dfc"},
    {"custom", "自定义兼容接口", "⌘", "自定义", "openai", "", "", "#64748b"},
}};

// Ids must match those in PROVIDERS letter for letter. A misspelt one is not reported: its row
// just gets the default pair. The order of entries is free, since the lookup goes by id.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> PROVIDER_CAPABILITIES = {
    {"openai", {"text", "tools", "image", "audio"}},
    {"anthropic", {"text", "tools", "image"}},
    {"gemini", {"text", "tools", "image", "audio"}},
    {"xai", {"text", "tools", "image"}},
    {"qwen", {"text", "tools", "image", "audio"}},
    {"zhipu", {"text", "tools", "image"}},
    {"moonshot", {"text", "tools", "image"}},
    {"minimax", {"text", "tools", "image", "audio"}},
    {"openrouter", {"text", "tools", "image"}},
    {"hunyuan", {"text", "tools", "image"}},
    {"nvidia", {"text", "tools"}},
    {"azure", {"text", "tools", "image", "audio"}},
    {"ollama", {"text", "tools", "image"}},
    {"lmstudio", {"text", "tools", "image"}},
    {"custom", {"text", "tools"}},
};

namespace {

// The scan stops at the first match, so of two entries with one id the earlier would count.
// "deepseek" has no entry and reaches the default at the end.
core::Json capabilities_of(std::string_view id) {
  for (const auto& [row_id, words] : PROVIDER_CAPABILITIES) {
    if (row_id == id) {
      core::Json list = core::Json::array();
      for (auto word : words) list.push_back(std::string(word));
      return list;
    }
  }
  return core::Json::array({"text", "tools"});
}

// The fields are copied one by one, so a new member of ProviderRow reaches the JSON only when it
// is added here too.
core::Json row_json(const ProviderRow& row) {
  core::Json out = core::Json::object();
  out["id"] = std::string(row.id);
  out["name"] = std::string(row.name);
  out["mark"] = std::string(row.mark);
  out["kind"] = std::string(row.kind);
  out["protocol"] = std::string(row.protocol);
  out["base_url"] = std::string(row.base_url);
  out["model"] = std::string(row.model);
  out["color"] = std::string(row.color);
  out["capabilities"] = capabilities_of(row.id);
  return out;
}

}  // namespace

core::Json provider_catalog() {
  core::Json list = core::Json::array();
  for (const auto& row : PROVIDERS) list.push_back(row_json(row));
  return list;
}

// An unknown id is no error: "OpenAI" in capitals or an empty id yields the "custom" row, whose
// base_url and model are empty. A caller that must know whether the id was found can compare the
// returned "id" with its own.
core::Json get_provider(std::string_view provider_id) {
  for (const auto& row : PROVIDERS) {
    if (row.id == provider_id) return row_json(row);
  }
  return row_json(PROVIDERS.back());
}

}  // namespace kivo::model
