#pragma once
// How every agent run is put together from the account's state, read once at the run's start.
#include <memory>
#include <string>

#include "app/services.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "model/chat_client.hpp"
#include "tools/callbacks.hpp"

namespace kivo::tools {
struct ToolRuntime;
}

namespace kivo::app {

// What one run reads: the settings snapshot, the store and the installed skills, each taken once.
struct RunBasis {
  std::shared_ptr<const Settings> settings;
  std::shared_ptr<storage::LocalStore> store;
  // The installed skill records; a run reads them after its client and runtime are made, as it always did.
  core::Json skills = core::Json::array();
};

// True while the store's scheduled-tasks skill is installed, enabled and granted what it needs.
bool scheduled_skill_enabled(storage::LocalStore& store);

// The model client of these settings. Refusals are core::InvalidInput with the message shown.
std::unique_ptr<model::ChatClient> make_client(const Settings& settings);

class RunAssembly {
 public:
  // `save_schedule` is the checked save that schedules made by the agent go through.
  RunAssembly(const config::Config& base_config, SettingsSource settings, StoreSource store,
              tools::ScheduleSaveCallback save_schedule);

  std::shared_ptr<storage::LocalStore> store() const { return store_(); }
  // The settings in effect over `store`, with its installed skills unless `with_skills` is false.
  RunBasis basis(std::shared_ptr<storage::LocalStore> store, bool with_skills = true) const;
  RunBasis basis(bool with_skills = true) const { return basis(store_(), with_skills); }
  tools::ToolRuntime make_runtime(const RunBasis& basis, tools::ApprovalCallback approval) const;
  // The enabled skills' instructions with their learned rules, and the account's memories.
  static std::string skill_instructions(const RunBasis& basis);
  // Every tool schema but those whose skill is not taking part.
  static core::Json offered_tool_schemas(const RunBasis& basis);

 private:
  long long command_timeout_;
  long long max_output_chars_;
  SettingsSource settings_;
  StoreSource store_;
  tools::ScheduleSaveCallback save_schedule_;
};

}  // namespace kivo::app
