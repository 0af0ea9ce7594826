/*
 * Checks the caller's standing in an organisation and reads text fields from request bodies. The
 * access checks throw ApiError at once, while read_text collects problems in the reader so that
 * several fields can be reported together.
 */
#include "account_service/org_access.hpp"

#include "core/text.hpp"

namespace kivo::account_service {

// `request.grant` is dereferenced unchecked, so the request must already be authenticated.
// Membership is looked up on each call, not taken from the grant.
Membership require_member(AccountService& service, const ApiRequest& request) {
  auto membership = service.store().orgs.membership(request.grant->user_id);
  if (!membership || membership->recycled_at) throw ApiError(403, MSG_NOT_A_MEMBER);
  return *membership;
}

Membership require_admin(AccountService& service, const ApiRequest& request) {
  Membership membership = require_member(service, request);
  if (!membership.is_admin()) throw ApiError(403, MSG_ADMINS_ONLY);
  return membership;
}

// An empty result is ambiguous: it may be an optional field left blank or a rejected one, so
// callers must look at the reader's errors before using it.
std::string read_text(BodyReader& reader, const core::Json& body, const std::string& field, const std::string& label,
                      size_t max_chars, bool required) {
  const core::Json* value = core::json::find(body, field);
  if (!value || value->is_null()) {
    if (required) reader.add_error(field, "请填写" + label, "missing");
    return "";
  }
  if (!value->is_string()) {
    reader.add_error(field, label + "应为文本", "string_type");
    return "";
  }
  std::string text = core::text::trim(value->get<std::string>());
  if (required && text.empty()) {
    reader.add_error(field, "请填写" + label, "string_too_short");
    return "";
  }
  // The limit applies after trimming, and a text of exactly `max_chars` passes.
  if (core::text::length(text) > max_chars) {
    reader.add_error(field, label + "不能超过 " + std::to_string(max_chars) + " 个字符", "string_too_long");
    return "";
  }
  return text;
}

}  // namespace kivo::account_service
