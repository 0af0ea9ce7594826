#pragma once
// The team workspace table family: projects and their tasks, the team's knowledge ("brain"), agents
// and plugins, the organisation's models and their usage. Every call names the organisation; a row of
// another organisation is never found.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kivo::account_service {

class Database;

struct OrgModel {
  std::string id;
  std::string name;  // sent to the provider as `model`
  std::string display_name;
  std::string protocol;  // "openai", "azure" or "anthropic"
  std::string base_url;
  std::string sealed_key;  // never leaves the service
  bool is_default = false;
  std::string created_at;
  std::string updated_at;
};

// What any member may see of a model; the address only for administrators, the key never.
core::Json model_json(const OrgModel& model, bool for_admin);

struct TaskChange {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> status;
  std::optional<std::optional<std::string>> assignee_id;  // set to null: no assignee
};

class TeamStore {
 public:
  explicit TeamStore(Database& db) : db_(db) {}

  core::Json counts(const std::string& org_id);

  core::Json create_project(const std::string& org_id, const std::string& name, const std::string& description,
                            const std::string& by, const std::string& at);
  bool has_project(const std::string& org_id, const std::string& project_id);
  // Projects with their tasks.
  core::Json projects(const std::string& org_id);

  core::Json create_task(const std::string& org_id, const std::string& project_id, const std::string& title,
                         const std::string& description, const std::string& status,
                         const std::optional<std::string>& assignee_id, const std::string& by, const std::string& at);
  // nullopt when the task is no task of the organisation.
  std::optional<core::Json> update_task(const std::string& org_id, const std::string& task_id, const TaskChange& change,
                                        const std::string& at);
  core::Json tasks_of(const std::string& org_id, const std::string& user_id);

  core::Json propose_brain(const std::string& org_id, const std::string& title, const std::string& content,
                           const std::string& status, const std::string& by, const std::string& at);
  // Accepted entries, and all of them (pending and rejected too) for administrators; a member also sees
  // their own proposals.
  core::Json brain(const std::string& org_id, const std::string& viewer_id, bool viewer_is_admin);
  std::optional<core::Json> review_brain(const std::string& org_id, const std::string& entry_id,
                                         const std::optional<std::string>& status,
                                         const std::optional<std::string>& title,
                                         const std::optional<std::string>& content, const std::string& by,
                                         const std::string& at);
  core::Json brain_of(const std::string& org_id, const std::string& user_id);

  // Agents and plugins ("agent" / "plugin"): `settings` is the kind's own object.
  core::Json create_extension(const std::string& org_id, const std::string& kind, const std::string& name,
                              const std::string& description, const core::Json& settings, bool enabled,
                              const std::string& by, const std::string& at);
  std::optional<core::Json> find_extension(const std::string& org_id, const std::string& kind, const std::string& id);
  std::optional<core::Json> update_extension(const std::string& org_id, const std::string& kind, const std::string& id,
                                             const std::string& name, const std::string& description,
                                             const core::Json& settings, bool enabled, const std::string& at);
  // Deleted (with the time) or restored (at null); nullopt when not found.
  std::optional<core::Json> set_extension_deleted(const std::string& org_id, const std::string& kind,
                                                  const std::string& id, const std::optional<std::string>& at,
                                                  const std::string& now);
  core::Json extensions(const std::string& org_id, const std::string& kind, bool deleted);

  // Inserts or, by name, updates; a missing `sealed_key` keeps the stored one. Returns the stored model.
  OrgModel save_model(const std::string& org_id, const std::string& name, const std::string& display_name,
                      const std::string& protocol, const std::string& base_url,
                      const std::optional<std::string>& sealed_key, bool make_default, const std::string& at);
  std::vector<OrgModel> models(const std::string& org_id);
  // The default model, else the one saved first.
  std::optional<OrgModel> chat_model(const std::string& org_id);

  void record_usage(const std::string& org_id, const std::string& model_name, const std::string& user_id, bool ok,
                    int64_t prompt_tokens, int64_t completion_tokens, const std::string& at);
  // Rows per model and member; only the viewer's own rows unless `user_id` is empty.
  core::Json usage(const std::string& org_id, const std::string& user_id);

 private:
  Database& db_;
};

}  // namespace kivo::account_service
