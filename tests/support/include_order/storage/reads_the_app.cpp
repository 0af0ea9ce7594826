// Planted fault: storage comes before app, so this include must be reported.
#include "app/application.hpp"
#include "core/json.hpp"
