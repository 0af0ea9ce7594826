/*
 * Each call builds its own UpdateClient, which lasts only until that check or download returns and
 * so carries nothing between requests.
 */
#include "app/update_ops.hpp"

#include "account/account_client.hpp"
#include "app/application.hpp"

namespace kivo::app {

updater::UpdateClient update_client(KivoApplication& app) {
  return updater::UpdateClient(app.account().server_url(), app.account().root());
}

core::Json check_for_update(KivoApplication& app) { return update_client(app).check(); }

core::Json install_update(KivoApplication& app) { return update_client(app).download_and_launch(); }

}  // namespace kivo::app
