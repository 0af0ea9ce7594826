#pragma once
// The payload of an attachment's data URL, apart from the application so that it can be tested alone.
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace kivo::app {

struct AttachmentData {
  std::string encoded;  // the base64 text after the comma
  std::string bytes;    // its decoded bytes
};

enum class AttachmentProblem { None, Form, Base64 };

// Reads "data:<mime>;base64,<text>" for the attachment's declared (case-folded) `mime`. `problem` says
// why nothing came back: another form of URL, or base64 that does not decode strictly.
inline std::optional<AttachmentData> read_data_url(std::string_view data_url, std::string_view mime,
                                                   AttachmentProblem& problem) {
  problem = AttachmentProblem::None;
  const std::string prefix = "data:" + std::string(mime) + ";base64,";
  if (!core::text::starts_with(data_url, prefix)) {
    problem = AttachmentProblem::Form;
    return std::nullopt;
  }
  AttachmentData data;
  data.encoded = std::string(data_url.substr(data_url.find(',') + 1));
  auto decoded = core::base64::decode_strict(data.encoded);
  if (!decoded) {
    problem = AttachmentProblem::Base64;
    return std::nullopt;
  }
  data.bytes = std::move(*decoded);
  return data;
}

}  // namespace kivo::app
