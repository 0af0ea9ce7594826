/*
 * Reads and writes an organisation's projects, tasks, knowledge entries, extensions, models and
 * model usage in SQLite, mostly handing them back as JSON ready for an answer. Shared SELECT
 * constants begin with the organisation filter, and a matching row reader turns their columns into
 * a record by position. Reads take the database lock, while writes of several steps use a
 * transaction and read the row back before committing. Updates and single lookups report an
 * unknown id as nullopt, leaving the caller to choose the error. Permissions and field rules are
 * not checked here; callers must have done that.
 */
#include "account_service/team_store.hpp"

#include <map>
#include <string_view>

#include "account_service/sqlite_db.hpp"
#include "core/random.hpp"

namespace kivo::account_service {

namespace {

// Built by appending: GCC 12 reports a false out-of-bounds copy for the chained operator+ form.
std::string sql(std::string_view head, std::string_view middle, std::string_view tail = {}) {
  std::string text;
  // Reserving the full length first lets the three appends share one allocation.
  text.reserve(head.size() + middle.size() + tail.size());
  text += head;
  text += middle;
  text += tail;
  return text;
}

// Keeps an absent value visible as null in the answer instead of dropping the member.
core::Json optional_json(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

// Runs a query for a single number; no row counts as 0. It takes no lock itself, so callers hold
// the guard or a transaction around it. Inside this function the name sql means the parameter, not
// the helper above.
int64_t scalar(Database& db, const std::string& sql, const std::vector<Value>& values) {
  auto statement = db.prepare(sql);
  statement.bind(values);
  return statement.step() ? statement.integer(0) : 0;
}

// Ends inside the WHERE clause so that callers can append " AND ..." or an ORDER BY. The
// organisation id is thus the first value to bind. The column order is fixed by the indexes in
// task_json; insert a column in the middle and each later index shifts.
constexpr const char* TASK_QUERY =
    "SELECT id, project_id, title, description, status, assignee_id, created_by, created_at, updated_at "
    "FROM team_tasks WHERE org_id = ?";

core::Json task_json(const Statement& row) {
  core::Json item = core::Json::object();
  item["id"] = row.text(0);
  item["project_id"] = row.text(1);
  item["title"] = row.text(2);
  item["description"] = row.text(3);
  item["status"] = row.text(4);
  item["assignee_id"] = optional_json(row.optional_text(5));
  item["created_by"] = row.text(6);
  item["created_at"] = row.text(7);
  item["updated_at"] = row.text(8);
  return item;
}

// Pairs with brain_json in the same way: bind the organisation first, and keep columns and indexes
// in step.
constexpr const char* BRAIN_QUERY =
    "SELECT id, title, content, status, proposed_by, reviewed_by, created_at, reviewed_at FROM team_brain "
    "WHERE org_id = ?";

core::Json brain_json(const Statement& row) {
  core::Json item = core::Json::object();
  item["id"] = row.text(0);
  item["title"] = row.text(1);
  item["content"] = row.text(2);
  item["status"] = row.text(3);
  item["proposed_by"] = row.text(4);
  // Reviewer and review time are null while an entry has had no review.
  item["reviewed_by"] = optional_json(row.optional_text(5));
  item["created_at"] = row.text(6);
  item["reviewed_at"] = optional_json(row.optional_text(7));
  return item;
}

// Two placeholders come first here, organisation and then kind, before whatever a caller appends.
// Deleted rows are not filtered out; extensions() adds that condition itself.
constexpr const char* EXTENSION_QUERY =
    "SELECT id, kind, name, description, settings, enabled, created_by, created_at, updated_at, deleted_at "
    "FROM team_extensions WHERE org_id = ? AND kind = ?";

core::Json extension_json(const Statement& row) {
  core::Json item = core::Json::object();
  item["id"] = row.text(0);
  item["kind"] = row.text(1);
  item["name"] = row.text(2);
  item["description"] = row.text(3);
  // Settings are stored as JSON text. Text that does not parse yields an empty object, so one
  // damaged row does not make a whole list fail.
  item["settings"] = core::try_parse_json(row.text(4)).value_or(core::Json::object());
  item["enabled"] = row.integer(5) != 0;
  item["created_by"] = row.text(6);
  item["created_at"] = row.text(7);
  item["updated_at"] = row.text(8);
  item["deleted_at"] = optional_json(row.optional_text(9));
  return item;
}

constexpr const char* MODEL_QUERY =
    "SELECT id, name, display_name, protocol, base_url, sealed_key, is_default, created_at, updated_at "
    "FROM org_models WHERE org_id = ?";

// Fills OrgModel by position, so the SELECT's column order and the struct's field order must
// agree. Most fields are text, and two swapped ones would still compile.
OrgModel read_model(const Statement& row) {
  return {row.text(0), row.text(1),         row.text(2), row.text(3), row.text(4),
          row.text(5), row.integer(6) != 0, row.text(7), row.text(8)};
}

}  // namespace

// The client's view of a model. The sealed key is reduced to has_key, so even an administrator
// learns only whether one is stored; the address is added for administrators alone.
core::Json model_json(const OrgModel& model, bool for_admin) {
  core::Json item = core::Json::object();
  item["id"] = model.id;
  item["name"] = model.name;
  item["display_name"] = model.display_name;
  item["protocol"] = model.protocol;
  if (for_admin) item["base_url"] = model.base_url;
  item["has_key"] = !model.sealed_key.empty();
  item["is_default"] = model.is_default;
  item["created_at"] = model.created_at;
  item["updated_at"] = model.updated_at;
  return item;
}

core::Json TeamStore::counts(const std::string& org_id) {
  // Held across all the queries, so that other users of this lock cannot change the data between
  // two counts.
  auto guard = db_.lock();
  core::Json out = core::Json::object();
  out["members"] = scalar(db_, "SELECT COUNT(*) FROM org_members WHERE org_id = ? AND recycled_at IS NULL", {org_id});
  out["projects"] = scalar(db_, "SELECT COUNT(*) FROM team_projects WHERE org_id = ?", {org_id});
  out["tasks"] = scalar(db_, "SELECT COUNT(*) FROM team_tasks WHERE org_id = ?", {org_id});
  // Counts whatever is not done, so it is part of tasks and not an addition to it: five tasks with
  // two done give tasks 5 and open_tasks 3.
  out["open_tasks"] = scalar(db_, "SELECT COUNT(*) FROM team_tasks WHERE org_id = ? AND status <> 'done'", {org_id});
  // Accepted and pending entries are counted apart; rejected ones appear in neither number.
  out["brain_entries"] =
      scalar(db_, "SELECT COUNT(*) FROM team_brain WHERE org_id = ? AND status = 'accepted'", {org_id});
  out["pending_brain"] =
      scalar(db_, "SELECT COUNT(*) FROM team_brain WHERE org_id = ? AND status = 'pending'", {org_id});
  out["agents"] = scalar(
      db_, "SELECT COUNT(*) FROM team_extensions WHERE org_id = ? AND kind = 'agent' AND deleted_at IS NULL", {org_id});
  out["plugins"] =
      scalar(db_, "SELECT COUNT(*) FROM team_extensions WHERE org_id = ? AND kind = 'plugin' AND deleted_at IS NULL",
             {org_id});
  out["models"] = scalar(db_, "SELECT COUNT(*) FROM org_models WHERE org_id = ?", {org_id});
  return out;
}

// Builds its answer from the arguments instead of reading the row back, including the empty task
// list a new project must have. Its members have to match those produced by projects(), or clients
// would see two shapes of the same record.
core::Json TeamStore::create_project(const std::string& org_id, const std::string& name, const std::string& description,
                                     const std::string& by, const std::string& at) {
  std::string id = core::new_id();
  db_.run(
      "INSERT INTO team_projects (id, org_id, name, description, created_by, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, org_id, name, description, by, at, at});
  return {{"id", id},         {"name", name},     {"description", description},  {"created_by", by},
          {"created_at", at}, {"updated_at", at}, {"tasks", core::Json::array()}};
}

bool TeamStore::has_project(const std::string& org_id, const std::string& project_id) {
  auto guard = db_.lock();
  return scalar(db_, "SELECT COUNT(*) FROM team_projects WHERE org_id = ? AND id = ?", {org_id, project_id}) > 0;
}

// Joins projects and tasks in memory with two queries, however many projects there are. The first
// fills items and notes each project's position; the second drops each task into its project's
// list.
core::Json TeamStore::projects(const std::string& org_id) {
  auto guard = db_.lock();
  core::Json items = core::Json::array();
  std::map<std::string, size_t> index;
  {
    auto statement = db_.prepare(
        "SELECT id, name, description, created_by, created_at, updated_at FROM team_projects WHERE org_id = ? "
        "ORDER BY created_at, id");
    statement.bind({org_id});
    while (statement.step()) {
      // The size before the push is the position the new item will get: the first project is
      // stored at 0, the second at 1. Taken after the push it would point one too far.
      index[statement.text(0)] = items.size();
      items.push_back({{"id", statement.text(0)},
                       {"name", statement.text(1)},
                       {"description", statement.text(2)},
                       {"created_by", statement.text(3)},
                       {"created_at", statement.text(4)},
                       {"updated_at", statement.text(5)},
                       {"tasks", core::Json::array()}});
    }
  }
  auto statement = db_.prepare(sql(TASK_QUERY, " ORDER BY created_at, id"));
  statement.bind({org_id});
  while (statement.step()) {
    // Column 1 of TASK_QUERY is the project id. A task whose project is not in the list is left
    // out; the find() avoids creating an index entry for it. Tasks arrive sorted, so each
    // project's list is in order of creation.
    auto found = index.find(statement.text(1));
    if (found != index.end()) items[found->second]["tasks"].push_back(task_json(statement));
  }
  return items;
}

// Adds the task and marks its project as updated, in one transaction. The caller must already have
// checked that the project belongs to the organisation.
core::Json TeamStore::create_task(const std::string& org_id, const std::string& project_id, const std::string& title,
                                  const std::string& description, const std::string& status,
                                  const std::optional<std::string>& assignee_id, const std::string& by,
                                  const std::string& at) {
  Transaction transaction(db_);
  std::string id = core::new_id();
  db_.run(
      "INSERT INTO team_tasks (id, org_id, project_id, title, description, status, assignee_id, created_by, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, org_id, project_id, title, description, status, assignee_id ? Value(*assignee_id) : Value(nullptr), by, at,
       at});
  db_.run("UPDATE team_projects SET updated_at = ? WHERE id = ?", {at, project_id});
  auto statement = db_.prepare(sql(TASK_QUERY, " AND id = ?"));
  statement.bind({org_id, id});
  // Reading the row back through task_json gives the new task the same shape as one from a list.
  core::Json item = statement.step() ? task_json(statement) : core::Json::object();
  transaction.commit();
  return item;
}

// Applies the set fields of TaskChange one statement at a time. The transaction makes them one
// change: a failure in the middle leaves the task as it was.
std::optional<core::Json> TeamStore::update_task(const std::string& org_id, const std::string& task_id,
                                                 const TaskChange& change, const std::string& at) {
  Transaction transaction(db_);
  // This is where the organisation is checked; the updates below go by task id alone and depend on
  // it. Returning here leaves the transaction uncommitted, with nothing written.
  if (scalar(db_, "SELECT COUNT(*) FROM team_tasks WHERE org_id = ? AND id = ?", {org_id, task_id}) == 0)
    return std::nullopt;
  if (change.title) db_.run("UPDATE team_tasks SET title = ? WHERE id = ?", {*change.title, task_id});
  if (change.description) db_.run("UPDATE team_tasks SET description = ? WHERE id = ?", {*change.description, task_id});
  if (change.status) db_.run("UPDATE team_tasks SET status = ? WHERE id = ?", {*change.status, task_id});
  // The outer optional says whether to touch the column, the inner one what to write. An unset
  // inner value stores NULL and so removes the assignee.
  if (change.assignee_id) {
    db_.run("UPDATE team_tasks SET assignee_id = ? WHERE id = ?",
            {*change.assignee_id ? Value(**change.assignee_id) : Value(nullptr), task_id});
  }
  // Runs even when no field was set, so an empty change still moves updated_at.
  db_.run("UPDATE team_tasks SET updated_at = ? WHERE id = ?", {at, task_id});
  auto statement = db_.prepare(sql(TASK_QUERY, " AND id = ?"));
  statement.bind({org_id, task_id});
  core::Json item = statement.step() ? task_json(statement) : core::Json::object();
  transaction.commit();
  return item;
}

core::Json TeamStore::tasks_of(const std::string& org_id, const std::string& user_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(sql(TASK_QUERY, " AND (assignee_id = ? OR created_by = ?) ORDER BY created_at, id"));
  // The user id is bound twice, once for each side of the OR. A task the user both created and was
  // assigned is still one row and is listed once.
  statement.bind({org_id, user_id, user_id});
  core::Json items = core::Json::array();
  while (statement.step()) items.push_back(task_json(statement));
  return items;
}

// Stores an entry with the status the caller chose. Any status other than pending counts as
// already reviewed, so the author is also entered as reviewer, with the creation time as review
// time.
core::Json TeamStore::propose_brain(const std::string& org_id, const std::string& title, const std::string& content,
                                    const std::string& status, const std::string& by, const std::string& at) {
  Transaction transaction(db_);
  std::string id = core::new_id();
  bool reviewed = status != "pending";
  db_.run(
      "INSERT INTO team_brain (id, org_id, title, content, status, proposed_by, reviewed_by, created_at, reviewed_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, org_id, title, content, status, by, reviewed ? Value(by) : Value(nullptr), at,
       reviewed ? Value(at) : Value(nullptr)});
  auto statement = db_.prepare(sql(BRAIN_QUERY, " AND id = ?"));
  statement.bind({org_id, id});
  core::Json item = statement.step() ? brain_json(statement) : core::Json::object();
  transaction.commit();
  return item;
}

// The viewer decides what is listed: an administrator gets entries of every status, another member
// the accepted ones plus their own, which lets them follow a pending or rejected proposal.
core::Json TeamStore::brain(const std::string& org_id, const std::string& viewer_id, bool viewer_is_admin) {
  auto guard = db_.lock();
  // Both variants hold exactly one placeholder after the organisation's, so the same two values
  // can be bound to either. Removing the seemingly idle condition from the administrator's variant
  // would break the bind.
  auto statement =
      db_.prepare(sql(BRAIN_QUERY, (viewer_is_admin ? " AND ? <> ''" : " AND (status = 'accepted' OR proposed_by = ?)"),
                      " ORDER BY created_at, id"));
  statement.bind({org_id, viewer_id});
  core::Json items = core::Json::array();
  while (statement.step()) items.push_back(brain_json(statement));
  return items;
}

std::optional<core::Json> TeamStore::review_brain(const std::string& org_id, const std::string& entry_id,
                                                  const std::optional<std::string>& status,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& content, const std::string& by,
                                                  const std::string& at) {
  Transaction transaction(db_);
  // Confirms that the entry is the organisation's before the updates below, which name only its
  // id.
  if (scalar(db_, "SELECT COUNT(*) FROM team_brain WHERE org_id = ? AND id = ?", {org_id, entry_id}) == 0)
    return std::nullopt;
  if (title) db_.run("UPDATE team_brain SET title = ? WHERE id = ?", {*title, entry_id});
  if (content) db_.run("UPDATE team_brain SET content = ? WHERE id = ?", {*content, entry_id});
  // Reviewer and time are stamped only along with a status. Correcting a title or text alone
  // leaves the earlier review on record.
  if (status) {
    db_.run("UPDATE team_brain SET status = ?, reviewed_by = ?, reviewed_at = ? WHERE id = ?",
            {*status, by, at, entry_id});
  }
  auto statement = db_.prepare(sql(BRAIN_QUERY, " AND id = ?"));
  statement.bind({org_id, entry_id});
  core::Json item = statement.step() ? brain_json(statement) : core::Json::object();
  transaction.commit();
  return item;
}

// Lists what one member proposed, whatever its status, unlike brain(), which also brings in other
// people's accepted entries.
core::Json TeamStore::brain_of(const std::string& org_id, const std::string& user_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(sql(BRAIN_QUERY, " AND proposed_by = ? ORDER BY created_at, id"));
  statement.bind({org_id, user_id});
  core::Json items = core::Json::array();
  while (statement.step()) items.push_back(brain_json(statement));
  return items;
}

// Settings go in as JSON text and enabled as 0 or 1, which extension_json turns back. The answer
// comes from find_extension, so it has the same shape as later reads.
core::Json TeamStore::create_extension(const std::string& org_id, const std::string& kind, const std::string& name,
                                       const std::string& description, const core::Json& settings, bool enabled,
                                       const std::string& by, const std::string& at) {
  std::string id = core::new_id();
  db_.run(
      "INSERT INTO team_extensions (id, org_id, kind, name, description, settings, enabled, created_by, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, org_id, kind, name, description, core::dumps(settings), int64_t{enabled}, by, at, at});
  return find_extension(org_id, kind, id).value_or(core::Json::object());
}

// Finds deleted extensions too. set_extension_deleted depends on that: it uses this function to
// return the row it has just marked as deleted.
std::optional<core::Json> TeamStore::find_extension(const std::string& org_id, const std::string& kind,
                                                    const std::string& id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(sql(EXTENSION_QUERY, " AND id = ?"));
  statement.bind({org_id, kind, id});
  if (!statement.step()) return std::nullopt;
  return extension_json(statement);
}

std::optional<core::Json> TeamStore::update_extension(const std::string& org_id, const std::string& kind,
                                                      const std::string& id, const std::string& name,
                                                      const std::string& description, const core::Json& settings,
                                                      bool enabled, const std::string& at) {
  // All three of organisation, kind and id must match. The id of a plugin used on the agent route,
  // or one from another organisation, changes no row and ends as nullopt.
  int changed = db_.run(
      "UPDATE team_extensions SET name = ?, description = ?, settings = ?, enabled = ?, updated_at = ? "
      "WHERE org_id = ? AND kind = ? AND id = ?",
      {name, description, core::dumps(settings), int64_t{enabled}, at, org_id, kind, id});
  if (changed == 0) return std::nullopt;
  return find_extension(org_id, kind, id);
}

// With a time in at the extension is marked deleted; without one the mark becomes NULL and the
// extension is back in use. now is separate because updated_at needs a value in both cases.
std::optional<core::Json> TeamStore::set_extension_deleted(const std::string& org_id, const std::string& kind,
                                                           const std::string& id, const std::optional<std::string>& at,
                                                           const std::string& now) {
  int changed =
      db_.run("UPDATE team_extensions SET deleted_at = ?, updated_at = ? WHERE org_id = ? AND kind = ? AND id = ?",
              {at ? Value(*at) : Value(nullptr), now, org_id, kind, id});
  if (changed == 0) return std::nullopt;
  return find_extension(org_id, kind, id);
}

// Returns either the deleted extensions or those in use, never both, so list_extensions calls it
// twice for an administrator.
core::Json TeamStore::extensions(const std::string& org_id, const std::string& kind, bool deleted) {
  auto guard = db_.lock();
  auto statement =
      db_.prepare(sql(EXTENSION_QUERY, (deleted ? " AND deleted_at IS NOT NULL" : " AND deleted_at IS NULL"),
                      " ORDER BY created_at, id"));
  statement.bind({org_id, kind});
  core::Json items = core::Json::array();
  while (statement.step()) items.push_back(extension_json(statement));
  return items;
}

// Updates the model with this name or, if there is none, inserts it. The default flag, the row and
// the read-back share one transaction, so no failure can leave the organisation with its old
// default cleared and no new one.
OrgModel TeamStore::save_model(const std::string& org_id, const std::string& name, const std::string& display_name,
                               const std::string& protocol, const std::string& base_url,
                               const std::optional<std::string>& sealed_key, bool make_default, const std::string& at) {
  Transaction transaction(db_);
  // Has to run before the row is written, since afterwards it would clear the flag just set. If A
  // is the default and B is saved as default, A goes to 0 here and B then gets MAX(0, 1) = 1.
  if (make_default) db_.run("UPDATE org_models SET is_default = 0 WHERE org_id = ?", {org_id});
  // Two columns keep old values. An unset sealed_key binds NULL, and COALESCE falls back to the
  // stored key. MAX means that saving the current default without make_default gives MAX(1, 0) =
  // 1; the flag is lost only when another model takes it.
  int changed = db_.run(
      "UPDATE org_models SET display_name = ?, protocol = ?, base_url = ?, sealed_key = COALESCE(?, sealed_key), "
      "is_default = MAX(is_default, ?), updated_at = ? WHERE org_id = ? AND name = ?",
      {display_name, protocol, base_url, sealed_key ? Value(*sealed_key) : Value(nullptr), int64_t{make_default}, at,
       org_id, name});
  // No row changed means the organisation has no model of this name yet. A new model without a key
  // stores an empty text, which model_json reports as has_key false.
  if (changed == 0) {
    db_.run(
        "INSERT INTO org_models (id, org_id, name, display_name, protocol, base_url, sealed_key, is_default, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {core::new_id(), org_id, name, display_name, protocol, base_url, sealed_key.value_or(""), int64_t{make_default},
         at, at});
  }
  auto statement = db_.prepare(sql(MODEL_QUERY, " AND name = ?"));
  statement.bind({org_id, name});
  if (!statement.step()) throw DatabaseError("model not saved", 0);
  OrgModel model = read_model(statement);
  transaction.commit();
  return model;
}

std::vector<OrgModel> TeamStore::models(const std::string& org_id) {
  auto guard = db_.lock();
  // The order carries meaning: the default comes first, then the oldest, with the name deciding
  // ties. chat_model takes the first entry, so changing this order changes which model answers
  // chats.
  auto statement = db_.prepare(sql(MODEL_QUERY, " ORDER BY is_default DESC, created_at, name"));
  statement.bind({org_id});
  std::vector<OrgModel> out;
  while (statement.step()) out.push_back(read_model(statement));
  return out;
}

// Picks the default model, or the oldest one when none is marked. With A created before B and no
// default the result is A; once B is made the default it is B. An organisation without models gets
// nullopt, which the chat route turns into a 409.
std::optional<OrgModel> TeamStore::chat_model(const std::string& org_id) {
  auto all = models(org_id);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// Adds one row per chat turn, failed or not, and leaves all summing to usage(). The model is
// recorded by name, so the figures do not depend on its row in org_models.
void TeamStore::record_usage(const std::string& org_id, const std::string& model_name, const std::string& user_id,
                             bool ok, int64_t prompt_tokens, int64_t completion_tokens, const std::string& at) {
  db_.run(
      "INSERT INTO org_model_usage (org_id, model_name, user_id, ok, prompt_tokens, completion_tokens, at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {org_id, model_name, user_id, int64_t{ok}, prompt_tokens, completion_tokens, at});
}

// Sums the usage rows into one item per pair of model and user. An empty user_id covers the whole
// organisation, otherwise only that user's rows are read. Without any rows the list is empty.
core::Json TeamStore::usage(const std::string& org_id, const std::string& user_id) {
  auto guard = db_.lock();
  auto statement =
      db_.prepare(sql("SELECT g.model_name, g.user_id, COALESCE(u.username, ''), COALESCE(u.display_name, ''), "
                      "COUNT(*), SUM(1 - g.ok), SUM(g.prompt_tokens), SUM(g.completion_tokens), MAX(g.at) "
                      "FROM org_model_usage g LEFT JOIN users u ON u.id = g.user_id WHERE g.org_id = ?",
                      user_id.empty() ? " AND ? = ''" : " AND g.user_id = ?",
                      " GROUP BY g.model_name, g.user_id ORDER BY g.model_name, u.username"));
  statement.bind({org_id, user_id});
  core::Json items = core::Json::array();
  while (statement.step()) {
    core::Json item = core::Json::object();
    item["model"] = statement.text(0);
    item["user_id"] = statement.text(1);
    item["username"] = statement.text(2);
    item["display_name"] = statement.text(3);
    item["requests"] = statement.integer(4);
    item["failed_requests"] = statement.integer(5);
    item["prompt_tokens"] = statement.integer(6);
    item["completion_tokens"] = statement.integer(7);
    // Derived from the two sums and not stored: 120 prompt and 30 completion tokens give 150.
    item["total_tokens"] = statement.integer(6) + statement.integer(7);
    item["last_used_at"] = statement.text(8);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kivo::account_service
