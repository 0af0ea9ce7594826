#pragma once
#include <string>

namespace kivo::platform {

// What the diagnostics report says about the operating system.
struct SystemFacts {
  std::string os;            // "Linux", "Windows"
  std::string os_release;    // "6.1.0-18-amd64", "10"
  std::string os_version;    // the full version text
  std::string architecture;  // "x86_64", "AMD64", "ARM64"
};

SystemFacts system_facts();

}  // namespace kivo::platform
