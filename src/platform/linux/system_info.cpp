/*
 * Fills the system facts from uname; when that fails, only the name "Linux" remains.
 */
#include <sys/utsname.h>

#include "platform/system_info.hpp"

namespace kivo::platform {

SystemFacts system_facts() {
  utsname names{};
  if (uname(&names) != 0) return {"Linux", "", "", ""};
  return {names.sysname, names.release, names.version, names.machine};
}

}  // namespace kivo::platform
