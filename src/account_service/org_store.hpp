#pragma once
// The organisation table family: organisations, their members and roles, knowledge spaces and the
// uploads members place in them. Every read and write names the organisation it belongs to, so a
// caller can only reach rows of its own organisation.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kivo::account_service {

class Database;

inline constexpr const char* ROLE_OWNER = "owner";
inline constexpr const char* ROLE_ADMIN = "admin";
inline constexpr const char* ROLE_MEMBER = "member";
inline constexpr const char* DEFAULT_SPACE_NAME = "默认空间";

struct OrgRecord {
  std::string id;
  std::string name;
  std::string created_at;
};

struct Membership {
  OrgRecord org;
  std::string user_id;
  std::string role;
  std::string joined_at;
  std::optional<std::string> recycled_at;
  bool is_admin() const { return role == ROLE_OWNER || role == ROLE_ADMIN; }
};

struct MemberRecord {
  std::string user_id;
  std::string username;
  std::string display_name;
  std::string role;
  std::string joined_at;
  std::optional<std::string> recycled_at;
};

core::Json org_json(const OrgRecord& org);
core::Json member_json(const MemberRecord& member);

// A refusal of an organisation change that the caller can understand (the message is Chinese).
class OrgConflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UploadInput {
  std::string space_id;
  std::string kind;
  std::string title;
  std::string source_id;
  std::string content;  // the content object as JSON text
  bool consent = false;
};

class OrgStore {
 public:
  explicit OrgStore(Database& db) : db_(db) {}

  // A new organisation with its default space. Throws OrgConflict when the name is taken.
  OrgRecord create(const std::string& name, const std::string& at);
  // By id, else by exact name.
  std::optional<OrgRecord> find(const std::string& id_or_name);
  std::vector<OrgRecord> list();

  // The user's organisation, recycled or not; nullopt for a user in none.
  std::optional<Membership> membership(const std::string& user_id);
  bool is_recycled(const std::string& user_id);
  // Adds the user, or changes the role of a member of this organisation. Throws OrgConflict when the
  // user belongs to another one.
  void add_member(const std::string& org_id, const std::string& user_id, const std::string& role,
                  const std::string& at);
  std::optional<MemberRecord> member(const std::string& org_id, const std::string& user_id);
  std::vector<MemberRecord> members(const std::string& org_id, bool with_recycled);
  // Sets or clears the recycled time; false when the user is no member of the organisation.
  bool set_recycled(const std::string& org_id, const std::string& user_id, const std::optional<std::string>& at);
  // Removes the member and everything the member left in the organisation (uploads, proposals, usage);
  // tasks assigned to the member lose their assignee.
  bool purge(const std::string& org_id, const std::string& user_id);

  std::string add_space(const std::string& org_id, const std::string& name, const std::string& description,
                        bool make_default, const std::string& at);
  core::Json spaces(const std::string& org_id);
  // The id of the space, or of the default space for "". nullopt when it is no space of the organisation.
  std::optional<std::string> resolve_space(const std::string& org_id, const std::string& space_id);

  // The same non-empty source id from the same uploader replaces the earlier upload (keeping its id and
  // first time). Returns the stored upload and whether one was replaced.
  std::pair<core::Json, bool> put_upload(const std::string& org_id, const std::string& uploader_id,
                                         const UploadInput& upload, const std::string& at);
  // Uploads without their content: an administrator sees every member's upload shared with
  // administrators, a member only their own.
  core::Json uploads(const std::string& org_id, const std::string& viewer_id, bool viewer_is_admin);
  // One member's uploads for an administrator: content only where the member consented.
  core::Json uploads_of(const std::string& org_id, const std::string& uploader_id);

 private:
  Database& db_;
};

}  // namespace kivo::account_service
