#include <windows.h>

#include <string>

#include "platform/system_info.hpp"

namespace kivo::platform {

namespace {

// RtlGetVersion reports the real version; GetVersionEx is capped by the program's manifest.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

SystemFacts system_facts() {
  SystemFacts facts{"Windows", "", "", ""};
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    // Through void (*)(): the one function-pointer type a cast may pass without a type mismatch.
    auto get_version =
        reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version && get_version(&info) == 0) {
      facts.os_release = std::to_string(info.dwMajorVersion);
      facts.os_version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
                         std::to_string(info.dwBuildNumber);
    }
  }
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      facts.architecture = "AMD64";
      break;
    case PROCESSOR_ARCHITECTURE_ARM64:
      facts.architecture = "ARM64";
      break;
    case PROCESSOR_ARCHITECTURE_INTEL:
      facts.architecture = "x86";
      break;
    default:
      facts.architecture = "unknown";
      break;
  }
  return facts;
}

}  // namespace kivo::platform
