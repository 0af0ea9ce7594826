/*
 * Composes the system text and puts it at the head of a history. SKILLS_MARKER divides the fixed
 * part from the skills, which lets a later call swap the skills without touching the rest.
 */
#include "agent/system_prompt.hpp"

#include "platform/files.hpp"

namespace kivo::agent {

std::string new_system_text(const std::filesystem::path& workspace, std::string_view additional_instructions) {
  std::string text(SYSTEM_PROMPT);
  text += "\nWorkspace: ";
  text += platform::files::forward_slashes(workspace);
  if (!additional_instructions.empty()) {
    text += SKILLS_MARKER;
    text += additional_instructions;
  }
  return text;
}

void prepare_system_message(core::Json& history, const std::filesystem::path& workspace,
                            std::string_view additional_instructions) {
  if (history.empty()) {
    core::Json message = core::Json::object();
    message["role"] = "system";
    message["content"] = new_system_text(workspace, additional_instructions);
    history.push_back(std::move(message));
    return;
  }
  core::Json& first = history[0];
  // Without new instructions, a skills section already stored stays too.
  if (additional_instructions.empty() || !first.is_object() || core::json::text(first, "role") != "system") return;
  const core::Json* content = core::json::find(first, "content");
  std::string text =
      content != nullptr && content->is_string() ? content->get<std::string>() : core::json::text(first, "content");
  const size_t marker = text.find(SKILLS_MARKER);
  // Cutting at the first marker keeps sections from piling up: "A" + marker + "old" shrinks to "A"
  // before the new section is added.
  if (marker != std::string::npos) text.resize(marker);
  text += SKILLS_MARKER;
  text += additional_instructions;
  first["content"] = std::move(text);
}

}  // namespace kivo::agent
