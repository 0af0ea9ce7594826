#pragma once
// Allowed: an area includes itself and the system's headers.
#include <nlohmann/json.hpp>

#include "core/text.hpp"
