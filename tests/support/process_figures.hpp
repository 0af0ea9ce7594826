#pragma once
// The resident memory and thread count of a process, for tests that bound what a server holds.
#include <sys/types.h>

namespace kivo::testing {

struct ProcessFigures {
  long rss_kib = 0;  // resident memory (the working set on Windows)
  int threads = 0;
};

// From /proc/<pid>/status on Linux; from the process's memory counters and a snapshot of its threads
// on Windows. Zeros when the process cannot be read.
ProcessFigures process_figures(pid_t pid);
// This process's own.
ProcessFigures own_figures();

}  // namespace kivo::testing
