#pragma once
// list_emails and send_email over the mailbox configured in the settings.
#include <string>
#include <vector>

namespace kivo::tools {

class ToolRegistry;

// The question put before send_email: recipients, copies ("无" when none), subject, then the first
// 1,000 characters of the body.
std::string send_email_detail(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                              const std::string& subject, const std::string& body);

void register_mail_tools(ToolRegistry& registry);

}  // namespace kivo::tools
