#pragma once
// Chat runs: one at a time per conversation, the agent over the stored conversation, and saving it
// whatever the outcome.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/approval_broker.hpp"
#include "app/run_assembly.hpp"
#include "app/services.hpp"
#include "core/json.hpp"
#include "core/sync.hpp"

namespace kivo::app {

// Writes one event of a chat stream.
using EmitEvent = std::function<void(const std::string& event, const core::Json& payload)>;

// The runs going on, one per conversation, each with its stop signal.
class RunRegistry {
 public:
  // Holds a conversation's place for as long as it lives; its end frees the place (unless a later run
  // has taken it since).
  class Registration {
   public:
    Registration(RunRegistry& registry, std::string session_id, std::shared_ptr<core::Event> cancel);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    const core::Event& cancelled() const { return *cancel_; }

   private:
    RunRegistry& registry_;
    std::string session_id_;
    std::shared_ptr<core::Event> cancel_;
  };

  // Throws core::InvalidInput "这段对话已有任务正在运行" while a run of the conversation goes on.
  Registration start(const std::string& session_id);
  // Sets the run's stop signal; false when the conversation has no run.
  bool cancel(const std::string& session_id);

 private:
  std::mutex mutex_;  // a leaf
  std::map<std::string, std::shared_ptr<core::Event>> cancel_events_;
};

// What an interactive run needs of the organisation: the team mode's model client, and the mirror of
// the conversation once it is saved (which never fails).
struct OrganisationHooks {
  std::function<std::unique_ptr<model::ChatClient>()> team_client;
  std::function<void(const core::Json& session)> mirror;
};

class ChatRuns {
 public:
  ChatRuns(const RunAssembly& assembly, ApprovalBroker& approvals, ErrorRecorder record_error);
  // Set once, before the first run.
  void set_organisation(OrganisationHooks hooks) { organisation_ = std::move(hooks); }

  void run(const std::string& session_id, const std::string& user_message, const core::Json& attachments,
           const EmitEvent& emit, bool team_mode);
  // Stops the conversation's run and denies every pending approval; false when it has none.
  bool cancel(const std::string& session_id);
  // The user's message with its attachments as content blocks, checked against the provider's inputs.
  static core::Json multimodal_content(const Settings& settings, const std::string& text,
                                       const core::Json& attachments);

 private:
  const RunAssembly& assembly_;
  ApprovalBroker& approvals_;
  ErrorRecorder record_error_;
  OrganisationHooks organisation_;
  RunRegistry runs_;
};

}  // namespace kivo::app
