/*
 * Looks up a process's resident memory and thread count through the system's own interfaces, one
 * implementation per platform. A process that cannot be opened is no error: the figures keep their
 * initial zeros.
 */
#include "support/process_figures.hpp"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace kivo::testing {

#ifdef _WIN32
ProcessFigures process_figures(pid_t pid) {
  ProcessFigures figures;
  const DWORD id = static_cast<DWORD>(pid);
  if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
    PROCESS_MEMORY_COUNTERS counters{};
    if (GetProcessMemoryInfo(process, &counters, sizeof counters))
      figures.rss_kib = static_cast<long>(counters.WorkingSetSize / 1024);
    CloseHandle(process);
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    // Thread32First fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    // The snapshot holds the threads of the whole system, so only those owned by the wanted
    // process are counted.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      figures.threads += entry.th32OwnerProcessID == id ? 1 : 0;
    CloseHandle(snapshot);
  }
  return figures;
}

ProcessFigures own_figures() { return process_figures(static_cast<pid_t>(GetCurrentProcessId())); }
#else
ProcessFigures process_figures(pid_t pid) {
  ProcessFigures figures;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests for a prefix. From "VmRSS:   5124 kB", stol skips the blanks and
    // stops at the unit, giving 5124.
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_kib = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::stoi(line.substr(8));
  }
  return figures;
}

ProcessFigures own_figures() { return process_figures(::getpid()); }
#endif

}  // namespace kivo::testing
