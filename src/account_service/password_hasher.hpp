#pragma once
// argon2id password hashes in the standard encoded form (the parameters travel inside each hash, so a
// change of the defaults keeps old hashes verifiable).
#include <cstdint>
#include <semaphore>
#include <string>
#include <string_view>

namespace kivo::account_service {

// Defaults: one login costs about 0.1 s here (0.12 s on a loaded machine); 64 MiB per hash in flight.
struct Argon2Params {
  uint32_t time_cost = 1;
  uint32_t memory_kib = 64 * 1024;
  uint32_t parallelism = 1;
};

// Fills the parameters from KIVO_ARGON2_TIME_COST, KIVO_ARGON2_MEMORY_KIB and KIVO_ARGON2_PARALLELISM
// where set; throws std::invalid_argument with a Chinese message for unusable values.
Argon2Params argon2_params_from_env(Argon2Params base = {});
void validate_argon2_params(const Argon2Params& params);

class PasswordHasher {
 public:
  // At most `max_parallel` hashes run at once, so a burst of logins cannot take memory without bound.
  explicit PasswordHasher(Argon2Params params, int max_parallel = 4);

  std::string hash(std::string_view password);
  bool verify(std::string_view encoded, std::string_view password);
  // Spends the time of one verification without an account, so an unknown name answers as slowly as a
  // wrong password.
  void verify_dummy(std::string_view password);
  const Argon2Params& params() const { return params_; }

 private:
  Argon2Params params_;
  std::counting_semaphore<64> slots_;
  std::string dummy_hash_;
};

}  // namespace kivo::account_service
