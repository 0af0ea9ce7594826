/*
 * Carries one user message through a stored conversation: claims the conversation, loads it,
 * assembles tools and model client, repairs the history, runs the agent and saves, also when the
 * run throws. The local `history` is handed to the agent and copied back into `session` by each
 * save; the mirror reads that same `session` when the run's scope ends. Stopping comes from
 * outside: cancel sets the event that the agent's cancellation check was built on, then denies
 * pending approvals so that a run blocked on one wakes up.
 */
#include "app/chat_runs.hpp"

#include <set>

#include "agent/kivo_agent.hpp"
#include "app/attachment_data.hpp"
#include "app/conversations.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "model/chat_client.hpp"
#include "model/providers.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::app {

using core::Json;
namespace text = core::text;

namespace {

constexpr size_t kMaxAttachments = 5;
// 12 * 1024 * 1024, counted over the decoded bytes of one message's attachments together.
constexpr size_t kMaxAttachmentBytes = 12582912;
// Must stay valid JSON with a boolean "ok": conversation_activity parses it and lists the call as
// failed with this error.
constexpr const char* kInterruptedToolResult =
    "{\"ok\": false, \"error\": \"这次工具调用没有完成：任务在得到结果前已中止\"}";

void apply_title_rule(Json& session, const std::string& message) {
  std::string title = core::json::text(session, "title");
  // Only a title that is still one of the two defaults is replaced, so the name taken from an
  // early message survives later runs and the repeated saves within one run.
  if (title != storage::DEFAULT_SESSION_TITLE && title != storage::LEGACY_SESSION_TITLE) return;
  std::string cleaned = text::replace_all(text::trim(message), "\n", " ");
  cleaned = text::cut(cleaned, 42);
  session["title"] = cleaned.empty() ? std::string(storage::LEGACY_SESSION_TITLE) : cleaned;
}

bool provider_can(const Json& provider, std::string_view capability) {
  const Json* capabilities = core::json::find(provider, "capabilities");
  // A provider without a capabilities array can do nothing extra, so its image and audio
  // attachments are refused.
  if (!capabilities || !capabilities->is_array()) return false;
  for (const Json& entry : *capabilities)
    if (entry.is_string() && entry.get<std::string>() == capability) return true;
  return false;
}

// A run that ended between the model's tool calls and their results leaves calls without an answer, which
// chat-completions providers refuse on the next turn. Each unanswered call gets a tool message saying it
// did not complete, placed right after the answers its assistant message already has. Tool messages are
// never shown, so what the user sees is unchanged.
void repair_unanswered_tool_calls(Json& history) {
  if (!history.is_array()) return;
  Json repaired = Json::array();
  for (size_t i = 0; i < history.size(); ++i) {
    const Json& message = history[i];
    repaired.push_back(message);
    const Json* calls = core::json::find(message, "tool_calls");
    if (core::json::text(message, "role") != "assistant" || !calls || !calls->is_array() || calls->empty()) continue;
    std::set<std::string> answered;
    // For calls a and b followed by a tool message for a and then a user message, j stops at the
    // user message, the loop below adds an answer for b, and the outer loop resumes at the user
    // message.
    size_t j = i + 1;
    for (; j < history.size() && core::json::text(history[j], "role") == "tool"; ++j) {
      answered.insert(core::json::text(history[j], "tool_call_id"));
      repaired.push_back(history[j]);
    }
    for (const Json& call : *calls) {
      std::string id = core::json::text(call, "id");
      if (answered.count(id)) continue;
      const Json* function = core::json::find(call, "function");
      Json tool_message = Json::object();
      tool_message["role"] = "tool";
      tool_message["tool_call_id"] = id;
      tool_message["name"] = function ? core::json::text(*function, "name") : "";
      tool_message["content"] = kInterruptedToolResult;
      repaired.push_back(std::move(tool_message));
      // An id repeated within the same message gets a single answer.
      answered.insert(id);
    }
    // The loop's ++i then lands on j, the first message not yet copied; with no tool messages j is
    // i + 1 and i stays as it was.
    i = j - 1;
  }
  history = std::move(repaired);
}

// Hands the saved conversation to the organisation's mirror when the run's scope ends.
struct MirrorAtEnd {
  MirrorAtEnd(const std::function<void(const Json&)>& mirror_to, const Json& saved)
      : mirror(mirror_to), session(saved) {}
  // Both members are references, so the hook and the session must outlive this object; in return,
  // the mirror gets the session as the last save left it, not as it was at construction.
  const std::function<void(const Json&)>& mirror;
  const Json& session;
  MirrorAtEnd(const MirrorAtEnd&) = delete;
  MirrorAtEnd& operator=(const MirrorAtEnd&) = delete;
  ~MirrorAtEnd() {
    if (!mirror) return;
    // Destructors are noexcept by default: an exception leaving this one would terminate the
    // process.
    try {
      mirror(session);
    } catch (...) {
      // The mirror records its own failures; none may end the run.
    }
  }
};

}  // namespace

Json ChatRuns::multimodal_content(const Settings& settings, const std::string& message, const Json& attachments) {
  // Without attachments the content stays a plain string; otherwise it becomes an array of blocks
  // with the message text first.
  if (!attachments.is_array() || attachments.empty()) return message;
  Json provider = model::get_provider(settings.provider_id);
  Json blocks = Json::array({Json{{"type", "text"}, {"text", message}}});
  size_t total = 0;
  // Attachments past the fifth are neither checked nor added.
  for (size_t i = 0; i < attachments.size() && i < kMaxAttachments; ++i) {
    const Json& attachment = attachments[i];
    std::string mime = text::casefold(core::json::text(attachment, "mime"));
    std::string data_url = core::json::text(attachment, "data_url");
    AttachmentProblem problem;
    auto decoded = read_data_url(data_url, mime, problem);
    // Form is tested first, so an empty result on the next line can only mean base64 that did not
    // decode.
    if (problem == AttachmentProblem::Form) throw core::InvalidInput("附件格式无效");
    if (!decoded) throw core::InvalidInput("附件 Base64 内容无效");
    const std::string& encoded = decoded->encoded;
    // The base64 text is about a third longer than the bytes counted here: 12 MB of data arrives
    // as roughly 16 MB of text.
    total += decoded->bytes.size();
    if (total > kMaxAttachmentBytes) throw core::InvalidInput("单条消息的附件总大小不能超过 12 MB");
    if (mime == "image/gif" || mime == "image/png" || mime == "image/jpeg" || mime == "image/webp") {
      if (!provider_can(provider, "image"))
        throw core::InvalidInput("当前模型服务未声明图片输入能力，请更换支持图片的模型");
      // An image block carries the whole data URL, while an audio block takes the bare base64 and
      // a short format name, "wav" or "mp3".
      blocks.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", data_url}}}});
    } else if (mime == "audio/mpeg" || mime == "audio/wav") {
      if (!provider_can(provider, "audio"))
        throw core::InvalidInput("当前模型服务未声明语音输入能力，请更换支持语音的模型");
      blocks.push_back(Json{{"type", "input_audio"},
                            {"input_audio", Json{{"data", encoded}, {"format", mime == "audio/wav" ? "wav" : "mp3"}}}});
    } else {
      throw core::InvalidInput("仅支持 PNG、JPEG、WebP、GIF、WAV 和 MP3 附件");
    }
  }
  return blocks;
}

RunRegistry::Registration::Registration(RunRegistry& registry, std::string session_id,
                                        std::shared_ptr<core::Event> cancel)
    : registry_(registry), session_id_(std::move(session_id)), cancel_(std::move(cancel)) {}

RunRegistry::Registration::~Registration() {
  std::lock_guard lock(registry_.mutex_);
  auto it = registry_.cancel_events_.find(session_id_);
  // Comparing the event, not just the id, matters after a cancellation: a new run may already have
  // replaced the entry, and the old run's end must not remove it.
  if (it != registry_.cancel_events_.end() && it->second == cancel_) registry_.cancel_events_.erase(it);
}

RunRegistry::Registration RunRegistry::start(const std::string& session_id) {
  auto cancel = std::make_shared<core::Event>();
  std::lock_guard lock(mutex_);
  auto it = cancel_events_.find(session_id);
  // A run whose stop signal is set no longer blocks the conversation; its entry is overwritten
  // below.
  if (it != cancel_events_.end() && !it->second->is_set()) throw core::InvalidInput("这段对话已有任务正在运行");
  cancel_events_[session_id] = cancel;
  // Built directly in the caller's object, since the type can be neither copied nor moved. A
  // temporary destroyed here would lock mutex_ a second time.
  return Registration(*this, session_id, std::move(cancel));
}

bool RunRegistry::cancel(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto it = cancel_events_.find(session_id);
  if (it == cancel_events_.end()) return false;
  // The entry stays until its registration ends, so cancelling again before then also returns
  // true.
  it->second->set();
  return true;
}

ChatRuns::ChatRuns(const RunAssembly& assembly, ApprovalBroker& approvals, ErrorRecorder record_error)
    : assembly_(assembly), approvals_(approvals), record_error_(std::move(record_error)) {}

void ChatRuns::run(const std::string& session_id, const std::string& user_message, const Json& attachments,
                   const EmitEvent& emit, bool team_mode) {
  // Declared first so that it is destroyed last, after the mirror; an exception from any step
  // below frees the place too.
  const RunRegistry::Registration registration = runs_.start(session_id);
  auto store = assembly_.store();
  std::optional<Json> loaded = store->get_session(session_id);
  if (!loaded) throw core::InvalidInput("找不到这段对话");
  Json session = std::move(*loaded);

  Json history = session.contains("history") && session["history"].is_array() ? session["history"] : Json::array();
  if (team_mode && !organisation_.team_client) throw core::InvalidInput("团队模型暂不可用");
  RunBasis basis = assembly_.basis(std::move(store), false);
  std::unique_ptr<model::ChatClient> client = team_mode ? organisation_.team_client() : make_client(*basis.settings);
  tools::ToolRuntime runtime = assembly_.make_runtime(
      basis, [this, &emit](const std::string& kind, const std::string& detail, tools::HighRisk high_risk) {
        // The tool call blocks here until the approval is settled. The callback holds `emit` by
        // reference, so the runtime must not outlive this call.
        return approvals_.request(kind, detail, emit, high_risk);
      });
  basis.skills = basis.store->list_skills();
  agent::AgentOptions options;
  options.max_steps = basis.settings->max_steps;
  options.on_tool_event = [&emit](std::string_view phase, const std::string& name, const Json& arguments,
                                  const Json* result) {
    Json payload = Json::object();
    payload["phase"] = std::string(phase);
    payload["name"] = name;
    payload["arguments"] = arguments;
    // Without a result the payload has no "ok" at all; with one, a missing or non-boolean "ok"
    // counts as a failure.
    if (result) {
      const Json* ok = core::json::find(*result, "ok");
      bool succeeded = ok && ok->is_boolean() && ok->get<bool>();
      payload["ok"] = succeeded;
      if (!succeeded) {
        const Json* error = core::json::find(*result, "error");
        payload["error"] = error ? *error : Json(nullptr);
      }
    }
    emit("tool", payload);
  };
  options.is_cancelled = agent::cancelled_when(registration.cancelled());
  options.additional_instructions = RunAssembly::skill_instructions(basis);
  options.tool_schemas = RunAssembly::offered_tool_schemas(basis);
  // Has to happen before the agent gets the history, which may end in unanswered calls from an
  // earlier run.
  repair_unanswered_tool_calls(history);
  agent::KivoAgent agent(*client, runtime, history, std::move(options));

  auto save = [&] {
    session["history"] = history;
    apply_title_rule(session, user_message);
    basis.store->save_session(session);
  };
  // Ends before the conversation and the registration do: after the last save, whatever the outcome.
  const MirrorAtEnd mirror{organisation_.mirror, session};
  try {
    // Inside the try, so a refused attachment still leads to a save, with the repaired history and
    // the title rule applied.
    Json content = multimodal_content(*basis.settings, user_message, attachments);
    std::string answer = agent.run(content);
    // Saved before the event goes out, so the summary sent with the answer has the new title.
    save();
    emit("answer", Json{{"content", answer}, {"session", conversation_summary(session)}});
  } catch (...) {
    // A failing save is only recorded here, so that the caller receives the run's own exception.
    try {
      save();
    } catch (const std::exception& error) {
      record_error_("application", error.what());
    }
    throw;
  }
  // Saved once more after the answer went out; a failure here is the caller's, and the registration's
  // end still frees the conversation.
  save();
}

bool ChatRuns::cancel(const std::string& session_id) {
  if (!runs_.cancel(session_id)) return false;
  // Comes after the stop signal, so a run woken by the "deny" already finds itself cancelled.
  approvals_.cancel_pending();
  return true;
}

}  // namespace kivo::app
