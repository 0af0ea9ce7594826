/*
 * Holds the current pair of stores, replaced together under one mutex and handed out as shared
 * copies.
 */
#include "app/active_stores.hpp"

#include "storage/local_store.hpp"
#include "storage/secret_store.hpp"

namespace kivo::app {

void ActiveStores::open(const std::filesystem::path& folder) {
  auto store = std::make_shared<storage::LocalStore>(folder);
  auto secrets = std::make_shared<storage::SecretStore>(store->root());
  // Locked after both are opened: if either constructor throws, the old pair stays in place.
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
  secrets_ = std::move(secrets);
}

std::shared_ptr<storage::LocalStore> ActiveStores::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

std::shared_ptr<storage::SecretStore> ActiveStores::secrets() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

}  // namespace kivo::app
