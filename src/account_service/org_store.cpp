/*
 * Keeps organisations, their members, spaces and uploads in the database and shapes rows into
 * JSON. Methods that make several dependent writes run them in a Transaction and commit at the
 * end, so leaving early must not count as success. Reads take the database lock for as long as
 * their statement is stepped. Queries on members, spaces and uploads filter by organisation id,
 * except membership, which starts from the user and tells which organisation that is. Constraint
 * errors on names become OrgConflict; other database errors pass on unchanged.
 */
#include "account_service/org_store.hpp"

#include <string_view>

#include "account_service/sqlite_db.hpp"
#include "core/random.hpp"

namespace kivo::account_service {

namespace {

// Built by appending: GCC 12 reports a false out-of-bounds copy for the chained operator+ form.
std::string sql(std::string_view head, std::string_view middle, std::string_view tail = {}) {
  std::string text;
  text.reserve(head.size() + middle.size() + tail.size());
  text += head;
  text += middle;
  text += tail;
  return text;
}

core::Json optional_json(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

// Ends inside the WHERE clause, so callers append " AND ..." or an ORDER BY, and the organisation
// id is always the first value bound.
constexpr const char* MEMBER_QUERY =
    "SELECT m.user_id, u.username, u.display_name, m.role, m.joined_at, m.recycled_at FROM org_members m "
    "JOIN users u ON u.id = m.user_id WHERE m.org_id = ?";

// Reads by position, so the column order of MEMBER_QUERY and the field order of MemberRecord must
// change together.
MemberRecord read_member(const Statement& row) {
  return {row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.optional_text(5)};
}

// Positions follow UPLOAD_QUERY and are not read in order: the uploader sits at 9 to 11, after the
// two times at 7 and 8. Adding a column in the middle of the query shifts every later index here.
core::Json upload_json(const Statement& row, bool with_content) {
  // Columns: id, space_id, space name, kind, title, source_id, consent, created_at, updated_at, uploader id,
  // username, display name, content.
  core::Json item = core::Json::object();
  item["id"] = row.text(0);
  item["space_id"] = row.text(1);
  item["space_name"] = row.text(2);
  item["kind"] = row.text(3);
  item["title"] = row.text(4);
  item["source_id"] = row.text(5);
  item["consent_enterprise_admin_access"] = row.integer(6) != 0;
  item["uploader"] = {{"user_id", row.text(9)}, {"username", row.text(10)}, {"display_name", row.text(11)}};
  item["created_at"] = row.text(7);
  item["updated_at"] = row.text(8);
  if (with_content) {
    // Content is given out only with the uploader's consent. Without it, or when the stored text
    // does not parse as JSON, the member is present but null, so a reader cannot tell the two
    // apart except by the consent flag.
    item["content"] =
        row.integer(6) != 0 ? core::try_parse_json(row.text(12)).value_or(core::Json(nullptr)) : core::Json(nullptr);
  }
  return item;
}

// Both joins are inner, so an upload whose space or uploader row is gone does not appear in any
// result. Like MEMBER_QUERY it is open for further conditions after the organisation id.
constexpr const char* UPLOAD_QUERY =
    "SELECT p.id, p.space_id, s.name, p.kind, p.title, p.source_id, p.consent, p.created_at, p.updated_at, "
    "p.uploader_id, u.username, u.display_name, p.content FROM org_uploads p JOIN org_spaces s ON s.id = p.space_id "
    "JOIN users u ON u.id = p.uploader_id WHERE p.org_id = ?";

}  // namespace

core::Json org_json(const OrgRecord& org) {
  return {{"id", org.id}, {"name", org.name}, {"created_at", org.created_at}};
}

core::Json member_json(const MemberRecord& member) {
  core::Json out = core::Json::object();
  out["user_id"] = member.user_id;
  out["username"] = member.username;
  out["display_name"] = member.display_name;
  out["role"] = member.role;
  out["status"] = member.recycled_at ? "recycled" : "active";
  out["joined_at"] = member.joined_at;
  out["recycled_at"] = optional_json(member.recycled_at);
  return out;
}

// The organisation and its default space are written as one unit, so none exists without a space
// to upload to. add_space opens its own Transaction inside this one, so Transaction has to allow
// nesting.
OrgRecord OrgStore::create(const std::string& name, const std::string& at) {
  Transaction transaction(db_);
  OrgRecord org{core::new_id(), name, at};
  try {
    db_.run("INSERT INTO organizations (id, name, created_at) VALUES (?, ?, ?)", {org.id, name, at});
  } catch (const DatabaseError& error) {
    if (error.is_constraint()) throw OrgConflict("企业名称已存在：" + name);
    throw;
  }
  add_space(org.id, DEFAULT_SPACE_NAME, "", true, at);
  transaction.commit();
  return org;
}

std::optional<OrgRecord> OrgStore::find(const std::string& id_or_name) {
  auto guard = db_.lock();
  auto statement =
      db_.prepare("SELECT id, name, created_at FROM organizations WHERE id = ? OR name = ? ORDER BY id = ? DESC");
  statement.bind({id_or_name, id_or_name, id_or_name});
  if (!statement.step()) return std::nullopt;
  return OrgRecord{statement.text(0), statement.text(1), statement.text(2)};
}

std::vector<OrgRecord> OrgStore::list() {
  auto guard = db_.lock();
  auto statement = db_.prepare("SELECT id, name, created_at FROM organizations ORDER BY created_at, name");
  std::vector<OrgRecord> orgs;
  while (statement.step()) orgs.push_back({statement.text(0), statement.text(1), statement.text(2)});
  return orgs;
}

// Reads a single row, which relies on a user belonging to at most one organisation; add_member
// keeps that rule. A recycled member is returned too, so callers that need an active one must
// check `recycled_at`.
std::optional<Membership> OrgStore::membership(const std::string& user_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(
      "SELECT o.id, o.name, o.created_at, m.role, m.joined_at, m.recycled_at FROM org_members m "
      "JOIN organizations o ON o.id = m.org_id WHERE m.user_id = ?");
  statement.bind({user_id});
  if (!statement.step()) return std::nullopt;
  Membership out;
  out.org = {statement.text(0), statement.text(1), statement.text(2)};
  out.user_id = user_id;
  out.role = statement.text(3);
  out.joined_at = statement.text(4);
  out.recycled_at = statement.optional_text(5);
  return out;
}

bool OrgStore::is_recycled(const std::string& user_id) {
  auto found = membership(user_id);
  // A user in no organisation is not recycled, so this gives false for them.
  return found && found->recycled_at.has_value();
}

void OrgStore::add_member(const std::string& org_id, const std::string& user_id, const std::string& role,
                          const std::string& at) {
  Transaction transaction(db_);
  if (auto current = membership(user_id)) {
    // Membership elsewhere blocks the change even when the user is recycled there; that row has to
    // be purged first.
    if (current->org.id != org_id) throw OrgConflict("该用户已加入其他企业：" + current->org.name);
    // Adding an existing member changes the role only. The join time stays, and a recycled member
    // stays recycled until set_recycled clears it.
    db_.run("UPDATE org_members SET role = ? WHERE org_id = ? AND user_id = ?", {role, org_id, user_id});
  } else {
    db_.run("INSERT INTO org_members (org_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)",
            {org_id, user_id, role, at});
  }
  transaction.commit();
}

std::optional<MemberRecord> OrgStore::member(const std::string& org_id, const std::string& user_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(sql(MEMBER_QUERY, " AND m.user_id = ?"));
  statement.bind({org_id, user_id});
  if (!statement.step()) return std::nullopt;
  return read_member(statement);
}

std::vector<MemberRecord> OrgStore::members(const std::string& org_id, bool with_recycled) {
  auto guard = db_.lock();
  auto statement = db_.prepare(
      sql(MEMBER_QUERY, (with_recycled ? "" : " AND m.recycled_at IS NULL"), " ORDER BY m.joined_at, u.username"));
  statement.bind({org_id});
  std::vector<MemberRecord> out;
  while (statement.step()) out.push_back(read_member(statement));
  return out;
}

bool OrgStore::set_recycled(const std::string& org_id, const std::string& user_id,
                            const std::optional<std::string>& at) {
  // No time stores NULL, which makes the member active again. The result is false when the user
  // has no row in this organisation.
  return db_.run("UPDATE org_members SET recycled_at = ? WHERE org_id = ? AND user_id = ?",
                 {at ? Value(*at) : Value(nullptr), org_id, user_id}) > 0;
}

bool OrgStore::purge(const std::string& org_id, const std::string& user_id) {
  Transaction transaction(db_);
  // Deleting the membership doubles as the existence check: for someone who is not a member,
  // nothing else is touched.
  if (db_.run("DELETE FROM org_members WHERE org_id = ? AND user_id = ?", {org_id, user_id}) == 0) return false;
  db_.run("DELETE FROM org_uploads WHERE org_id = ? AND uploader_id = ?", {org_id, user_id});
  // Accepted entries stay with the team after the proposer is gone; those not accepted go with the
  // member.
  db_.run("DELETE FROM team_brain WHERE org_id = ? AND proposed_by = ? AND status <> 'accepted'", {org_id, user_id});
  db_.run("DELETE FROM org_model_usage WHERE org_id = ? AND user_id = ?", {org_id, user_id});
  // Tasks outlive the member and merely lose their assignee.
  db_.run("UPDATE team_tasks SET assignee_id = NULL WHERE org_id = ? AND assignee_id = ?", {org_id, user_id});
  transaction.commit();
  return true;
}

std::string OrgStore::add_space(const std::string& org_id, const std::string& name, const std::string& description,
                                bool make_default, const std::string& at) {
  Transaction transaction(db_);
  std::string id = core::new_id();
  // The old default is cleared before the new one is inserted, so the organisation ends up with
  // one default. Both belong to the same transaction: if the insert fails on a duplicate name, the
  // clearing must not remain.
  if (make_default) db_.run("UPDATE org_spaces SET is_default = 0 WHERE org_id = ?", {org_id});
  try {
    db_.run("INSERT INTO org_spaces (id, org_id, name, description, is_default, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {id, org_id, name, description, int64_t{make_default}, at});
  } catch (const DatabaseError& error) {
    if (error.is_constraint()) throw OrgConflict("企业空间名称已存在：" + name);
    throw;
  }
  transaction.commit();
  return id;
}

core::Json OrgStore::spaces(const std::string& org_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(
      "SELECT s.id, s.name, s.description, s.is_default, s.created_at, "
      "(SELECT COUNT(*) FROM org_uploads p WHERE p.space_id = s.id) FROM org_spaces s WHERE s.org_id = ? "
      "ORDER BY s.is_default DESC, s.created_at, s.name");
  statement.bind({org_id});
  core::Json items = core::Json::array();
  while (statement.step()) {
    core::Json item = core::Json::object();
    item["id"] = statement.text(0);
    item["name"] = statement.text(1);
    item["description"] = statement.text(2);
    item["is_default"] = statement.integer(3) != 0;
    item["upload_count"] = statement.integer(5);
    item["created_at"] = statement.text(4);
    items.push_back(std::move(item));
  }
  return items;
}

// An empty id means the default space, or the oldest one if none is marked. A given id must belong
// to this organisation; one from elsewhere gives nothing, just like an unknown id.
std::optional<std::string> OrgStore::resolve_space(const std::string& org_id, const std::string& space_id) {
  auto guard = db_.lock();
  auto statement =
      space_id.empty()
          ? db_.prepare("SELECT id FROM org_spaces WHERE org_id = ? ORDER BY is_default DESC, created_at LIMIT 1")
          : db_.prepare("SELECT id FROM org_spaces WHERE org_id = ? AND id = ?");
  if (space_id.empty()) {
    statement.bind({org_id});
  } else {
    statement.bind({org_id, space_id});
  }
  if (!statement.step()) return std::nullopt;
  return statement.text(0);
}

std::pair<core::Json, bool> OrgStore::put_upload(const std::string& org_id, const std::string& uploader_id,
                                                 const UploadInput& upload, const std::string& at) {
  Transaction transaction(db_);
  std::optional<std::string> existing;
  // A source id identifies an upload per organisation and uploader, so sending the same source
  // again replaces the earlier copy. With an empty source id there is nothing to match, and each
  // call adds a new row.
  if (!upload.source_id.empty()) {
    auto statement = db_.prepare("SELECT id FROM org_uploads WHERE org_id = ? AND uploader_id = ? AND source_id = ?");
    statement.bind({org_id, uploader_id, upload.source_id});
    if (statement.step()) existing = statement.text(0);
  }
  std::string id = existing.value_or(core::new_id());
  if (existing) {
    // The id, source id and creation time are kept. Consent is overwritten along with the content,
    // so a repeated upload can also withdraw it. The space id is stored as given, so callers
    // should have resolved it within this organisation beforehand.
    db_.run(
        "UPDATE org_uploads SET space_id = ?, kind = ?, title = ?, content = ?, consent = ?, updated_at = ? "
        "WHERE id = ?",
        {upload.space_id, upload.kind, upload.title, upload.content, int64_t{upload.consent}, at, id});
  } else {
    db_.run(
        "INSERT INTO org_uploads (id, org_id, space_id, uploader_id, kind, title, source_id, content, consent, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, org_id, upload.space_id, uploader_id, upload.kind, upload.title, upload.source_id, upload.content,
         int64_t{upload.consent}, at, at});
  }
  // Read back through the shared query inside the transaction, so the reply has the same shape as
  // the lists, including the space and uploader names, but no content.
  auto statement = db_.prepare(sql(UPLOAD_QUERY, " AND p.id = ?"));
  statement.bind({org_id, id});
  core::Json item = statement.step() ? upload_json(statement, false) : core::Json::object();
  transaction.commit();
  // The second value is true when an earlier upload was replaced and false when a new one was
  // added.
  return {item, existing.has_value()};
}

core::Json OrgStore::uploads(const std::string& org_id, const std::string& viewer_id, bool viewer_is_admin) {
  auto guard = db_.lock();
  auto statement = db_.prepare(
      sql(UPLOAD_QUERY, (viewer_is_admin ? " AND (p.uploader_id = ? OR p.consent = 1)" : " AND p.uploader_id = ?"),
          " ORDER BY p.updated_at DESC, p.id LIMIT 500"));
  statement.bind({org_id, viewer_id});
  core::Json items = core::Json::array();
  while (statement.step()) items.push_back(upload_json(statement, false));
  return items;
}

// Unlike uploads, this includes content, and it also lists uploads without consent, whose content
// upload_json sets to null. It does no access check of its own, so the caller decides who may ask.
// The 200 most recently updated are returned.
core::Json OrgStore::uploads_of(const std::string& org_id, const std::string& uploader_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(sql(UPLOAD_QUERY, " AND p.uploader_id = ? ORDER BY p.updated_at DESC, p.id LIMIT 200"));
  statement.bind({org_id, uploader_id});
  core::Json items = core::Json::array();
  while (statement.step()) items.push_back(upload_json(statement, true));
  return items;
}

}  // namespace kivo::account_service
