#pragma once
// The stores of the account signed in. They are handed out as shared pointers, so a sign-in that switches
// folders never pulls a store away from a run that is using it.
#include <filesystem>
#include <memory>
#include <mutex>

namespace kivo::storage {
class LocalStore;
class SecretStore;
}  // namespace kivo::storage

namespace kivo::app {

class ActiveStores {
 public:
  // Opens both stores in `folder` and puts them in place of the current ones.
  void open(const std::filesystem::path& folder);
  std::shared_ptr<storage::LocalStore> store() const;
  std::shared_ptr<storage::SecretStore> secrets() const;

 private:
  mutable std::mutex mutex_;  // a leaf: nothing else is taken while it is held
  std::shared_ptr<storage::LocalStore> store_;
  std::shared_ptr<storage::SecretStore> secrets_;
};

}  // namespace kivo::app
