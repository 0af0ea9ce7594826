/*
 * Carries stored conversations and workspace files to the organisation through the account client,
 * and runs team chat turns over its model gateway. Both chat uploads, the requested one and the
 * mirror, build their title and content with the same two helpers, so the two arrive in the same
 * shape. A requested upload lets its failures reach the caller, whereas the mirror turns them into
 * a diagnostics record. The application's methods at the end supply its own account client, store
 * and file panel to these functions or straight to the account service.
 */
#include "app/enterprise.hpp"

#include "account/account_client.hpp"
#include "app/application.hpp"
#include "app/conversations.hpp"
#include "app/file_panel.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "storage/local_store.hpp"

namespace kivo::app::enterprise {

using core::Json;

namespace {

std::string chat_title(const Json& session) {
  std::string title = core::json::text(session, "title");
  return title.empty() ? std::string(DEFAULT_CHAT_TITLE) : title;
}

Json chat_content(const Json& session) { return Json{{"messages", conversation_messages(session)}}; }

}  // namespace

// The handlers run from the narrowest case to the widest. A ModelError is rethrown first, with its
// own type intact, because the last handler would otherwise wrap it again.
Json EnterpriseProxyClient::chat(const Json& messages, const Json& tools, const model::AbortCheck& abort) {
  try {
    return request_(messages, tools, abort);
  } catch (const core::ModelError&) {
    throw;
  } catch (const core::HttpFailure& failure) {
    // An abort keeps its HttpFailure type, so the caller can tell a stopped run from a model that
    // failed.
    if (failure.kind() == core::HttpFailure::Kind::Aborted) throw;
    throw core::ModelError(failure.what());
  } catch (const std::exception& failure) {
    throw core::ModelError(failure.what());
  }
}

// The model list serves only as a precondition: a missing `items` and an empty one are refused
// alike, and no model from it is handed to the client. The account client must outlive the
// returned object, whose request function holds it by reference.
std::unique_ptr<model::ChatClient> make_team_client(account::AccountClient& account) {
  Json models = account.team_models();
  const Json* items = core::json::find(models, "items");
  if (!items || !core::json::truthy(*items)) throw core::InvalidInput(std::string(NO_TEAM_MODEL));
  return std::make_unique<EnterpriseProxyClient>(
      [&account](const Json& messages, const Json& tools, const model::AbortCheck& abort) {
        return account.enterprise_model_chat(messages, tools, abort);
      });
}

// The conversation is looked up before the account client is used, so an unknown id ends here
// without an upload.
Json upload_session(account::AccountClient& account, storage::LocalStore& store, const std::string& session_id,
                    const std::string& space_id, bool consent) {
  std::optional<Json> session = store.get_session(session_id);
  if (!session) throw core::InvalidInput(std::string(NO_SUCH_CHAT));
  return account.upload_enterprise_content("chat", chat_title(*session), chat_content(*session), space_id, consent,
                                           session_id);
}

// The preview comes first because the panel confines the path and checks that the file exists; a
// refusal there means nothing is sent.
Json upload_file(account::AccountClient& account, const file_panel::FilePanel& panel, const std::string& path,
                 const std::string& space_id, bool consent) {
  Json preview = panel.preview_project_file(path);
  std::string title = core::json::text(preview, "name");
  if (title.empty()) title = path;
  Json content = Json::object();
  content["path"] = path;
  // The preview is moved only after the title has been read from it; moving it earlier would lose
  // the name.
  content["preview"] = std::move(preview);
  return account.upload_enterprise_content("file", title, content, space_id, consent, path);
}

// Membership is asked for on every call, so joining or leaving takes effect at the next sync.
// Building the title and content happens inside the try as well, so a malformed session is
// recorded instead of disturbing the run.
void sync_session(account::AccountClient& account, const Json& session, const ErrorRecorder& record_error) {
  try {
    Json context = account.enterprise_context();
    const Json* joined = core::json::find(context, "joined");
    // Not being a member is an ordinary outcome, so it returns without recording anything.
    if (!joined || !core::json::truthy(*joined)) return;
    account.upload_enterprise_content("chat", chat_title(session), chat_content(session), "", true,
                                      core::json::text(session, "id"));
  } catch (const std::exception& failure) {
    // The run's outcome is the page's; the mirror's failure is only the diagnostics'.
    if (record_error) record_error(SYNC_COMPONENT, failure.what());
  }
}

}  // namespace kivo::app::enterprise

namespace kivo::app {

using core::Json;

Json KivoApplication::enterprise_context() { return account().enterprise_context(); }
Json KivoApplication::enterprise_spaces() { return account().enterprise_spaces(); }
Json KivoApplication::enterprise_uploads() { return account().enterprise_uploads(); }

Json KivoApplication::upload_enterprise_session(const std::string& session_id, const std::string& space_id,
                                                bool consent) {
  return enterprise::upload_session(account(), *store(), session_id, space_id, consent);
}

Json KivoApplication::upload_enterprise_file(const std::string& relative_path, const std::string& space_id,
                                             bool consent) {
  return enterprise::upload_file(account(), file_panel_, relative_path, space_id, consent);
}

// The recorder may capture `this` because sync_session calls it before returning and does not keep
// it.
void KivoApplication::sync_enterprise_session(const Json& session) {
  enterprise::sync_session(account(), session, [this](std::string_view component, std::string_view message) {
    record_error(component, message);
  });
}

std::unique_ptr<model::ChatClient> KivoApplication::make_team_client() {
  return enterprise::make_team_client(account());
}

Json KivoApplication::team_bootstrap() { return account().team_bootstrap(); }
Json KivoApplication::team_members() { return account().team_members(); }
Json KivoApplication::create_team_member(const Json& body) { return account().create_team_member(body); }
Json KivoApplication::recycle_team_member(const std::string& user_id) { return account().recycle_team_member(user_id); }
Json KivoApplication::restore_team_member(const std::string& user_id) { return account().restore_team_member(user_id); }
Json KivoApplication::purge_team_member(const std::string& user_id) { return account().purge_team_member(user_id); }
Json KivoApplication::team_projects() { return account().team_projects(); }
Json KivoApplication::team_brain() { return account().team_brain(); }
Json KivoApplication::propose_team_brain(const Json& body) { return account().propose_team_brain(body); }
Json KivoApplication::create_team_task(const Json& body) { return account().create_team_task(body); }
Json KivoApplication::update_team_task(const std::string& task_id, const Json& body) {
  return account().update_team_task(task_id, body);
}
Json KivoApplication::team_models() { return account().team_models(); }
Json KivoApplication::save_team_model(const Json& body) { return account().save_team_model(body); }
Json KivoApplication::team_request(const std::string& path, const std::string& method,
                                   const std::optional<Json>& body) {
  return account().team_request(path, method, body);
}

}  // namespace kivo::app
