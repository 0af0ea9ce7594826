#pragma once
// Who may touch an organisation's data: the caller's own active membership decides, and every lookup of
// a record goes through the caller's organisation, so a record of another one is simply not found.
#include <string>

#include "account_service/api.hpp"
#include "account_service/org_store.hpp"
#include "account_service/service.hpp"

namespace kivo::account_service {

inline constexpr const char* MSG_NOT_A_MEMBER = "你还没有加入企业";
inline constexpr const char* MSG_ADMINS_ONLY = "需要企业管理员权限";

// The caller's membership; 403 for a user in no organisation or a recycled member.
Membership require_member(AccountService& service, const ApiRequest& request);
// The same for an owner or administrator; 403 for anyone else.
Membership require_admin(AccountService& service, const ApiRequest& request);

// A trimmed text member of at most `max_chars` characters. Required: absent, null or blank is a problem
// "请填写<label>". Problems go to the reader; the result is then "".
std::string read_text(BodyReader& reader, const core::Json& body, const std::string& field, const std::string& label,
                      size_t max_chars, bool required);

}  // namespace kivo::account_service
