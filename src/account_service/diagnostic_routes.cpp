// Diagnostic reports a signed-in user chose to upload.
#include "account_service/clock.hpp"
#include "account_service/diagnostic_store.hpp"
#include "account_service/service.hpp"
#include "account_service/validation.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

// Reads request.grant without a check, so the route must stay registered as one that requires
// sign-in. User and session ids come from the grant, not from the body.
ApiResponse upload_diagnostic(AccountService& service, ApiRequest& request) {
  const core::Json& body = request.body();
  BodyReader reader(body);
  DiagnosticUpload upload;
  // Overlong client and device names are shortened rather than refused, so they do not cost the
  // user the report.
  upload.client_version = core::text::cut(core::text::trim(reader.optional_text("client_version")), 40);
  upload.device_name = core::text::cut(core::text::trim(reader.optional_text("device_name")), 80);
  const core::Json* report = core::json::find(body, "report");
  if (!report || !report->is_object()) reader.add_error("report", "诊断报告必须是一个对象");
  // Must come before *report is read: the pointer can be null, and that case has only been
  // recorded as an error so far.
  reader.finish();
  upload.user_id = request.grant->user_id;
  upload.session_id = request.grant->session_id;
  upload.report = core::dumps(*report);
  // One timestamp goes to both the stored row and the answer, so the two agree.
  std::string at = iso_from_unix(request.now);
  int64_t id = service.store().diagnostics.add(upload, at);
  core::Json answer = core::Json::object();
  answer["ok"] = true;
  answer["report_id"] = id;
  answer["received_at"] = at;
  answer["message"] = "诊断信息已上传，感谢你的反馈";
  return {201, answer, {}};
}

}  // namespace

void add_diagnostic_routes(RouteTable& routes, AccountService& service) {
  AccountService* s = &service;
  routes.add({"POST", "/api/account/diagnostics", true, [s](ApiRequest& r) { return upload_diagnostic(*s, r); }});
}

}  // namespace kivo::account_service
