#pragma once
// Time as the service sees it: seconds since the epoch from a replaceable source, so tests can move it.
#include <chrono>
#include <functional>
#include <string>

#include "core/time.hpp"

namespace kivo::account_service {

using Clock = std::function<double()>;

inline Clock system_clock() {
  return [] { return core::unix_time(); };
}

inline std::string iso_from_unix(double seconds) {
  auto since_epoch = std::chrono::duration_cast<core::SystemTime::duration>(std::chrono::duration<double>(seconds));
  return core::format_iso(core::SystemTime(since_epoch));
}

}  // namespace kivo::account_service
