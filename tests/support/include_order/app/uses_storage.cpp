// Allowed: app comes after storage and core.
#include "core/json.hpp"
#include "storage/local_store.hpp"
