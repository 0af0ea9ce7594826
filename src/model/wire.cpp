/*
 * Gives the model requests their time limits, their encoding check and the translation of failures
 * into errors with a message for the user.
 */
#include "model/wire.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "model/provider_chat_client.hpp"

namespace kivo::model::wire {

void set_time_limit(core::HttpRequest& request, int seconds) {
  // Zero and negative values count as one second. Widening before the multiplication keeps large
  // values from overflowing an int.
  const std::chrono::milliseconds limit{static_cast<long long>(std::max(seconds, 1)) * 1000};
  request.total_timeout = limit;
  request.connect_timeout = std::min(request.connect_timeout, limit);
}

bool is_connect_failure(const core::HttpFailure& failure) {
  return failure.kind() == core::HttpFailure::Kind::Connect || failure.kind() == core::HttpFailure::Kind::Tls;
}

void require_utf8(std::string_view body) {
  if (!core::text::is_valid_utf8(body)) throw core::InvalidInput("模型接口返回的内容不是有效的 UTF-8 文本");
}

core::HttpResponse send_chat(const core::HttpRequest& request, const std::string& connect_message) {
  core::HttpResponse response;
  try {
    response = core::http_request(request);
  } catch (const core::HttpFailure& failure) {
    // Other failures pass unchanged, since the request may already have reached the provider and
    // the caller can tell the two cases apart.
    if (!is_connect_failure(failure)) throw;
    throw core::ModelError(connect_message + failure.reason());
  }
  if (response.status >= 400)
    throw core::ModelError(friendly_http_error(response.status, core::text::sanitize(response.body)));
  return response;
}

}  // namespace kivo::model::wire
