#pragma once
// The update facade of the application: a fresh UpdateClient per request, from the account client's
// current address and root, so an address change applies at once.
#include "core/json.hpp"
#include "updater/update_client.hpp"

namespace kivo::app {

class KivoApplication;

updater::UpdateClient update_client(KivoApplication& app);
// GET /api/update/check
core::Json check_for_update(KivoApplication& app);
// POST /api/update/install: the install result, or the check result when nothing newer is offered.
core::Json install_update(KivoApplication& app);

}  // namespace kivo::app
