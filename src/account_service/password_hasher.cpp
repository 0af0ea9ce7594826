/*
 * Hashes and checks passwords with argon2id, taking its cost parameters from the environment over
 * given defaults. The constructor rejects unusable parameters before it makes the first hash.
 * Hashing and verifying both wait for a slot of one shared semaphore, so together they stay within
 * the same limit on parallel work.
 */
#include "account_service/password_hasher.hpp"

#include <argon2.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "core/random.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

constexpr uint32_t SALT_BYTES = 16;
constexpr uint32_t HASH_BYTES = 32;

uint32_t env_number(const char* name, uint32_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  long long number = 0;
  try {
    number = core::text::parse_int(value);
  } catch (const std::exception&) {
    throw std::invalid_argument(std::string(name) + " 必须是正整数");
  }
  // The upper bound keeps the cast below from wrapping: 4294967296 would otherwise become 0.
  if (number <= 0 || number > 0xffffffffLL) throw std::invalid_argument(std::string(name) + " 必须是正整数");
  return static_cast<uint32_t>(number);
}

// Blocks until a slot is free and gives it back on scope exit, so a throw from hash() cannot lose
// one.
class SlotGuard {
 public:
  explicit SlotGuard(std::counting_semaphore<64>& slots) : slots_(slots) { slots_.acquire(); }
  ~SlotGuard() { slots_.release(); }

 private:
  std::counting_semaphore<64>& slots_;
};

}  // namespace

Argon2Params argon2_params_from_env(Argon2Params base) {
  base.time_cost = env_number("KIVO_ARGON2_TIME_COST", base.time_cost);
  base.memory_kib = env_number("KIVO_ARGON2_MEMORY_KIB", base.memory_kib);
  base.parallelism = env_number("KIVO_ARGON2_PARALLELISM", base.parallelism);
  return base;
}

void validate_argon2_params(const Argon2Params& params) {
  if (params.time_cost < ARGON2_MIN_TIME) throw std::invalid_argument("argon2 时间参数至少为 1");
  if (params.parallelism < 1 || params.parallelism > 64)
    throw std::invalid_argument("argon2 并行度必须在 1 到 64 之间");
  // Parallelism is at most 64 by now, so the product cannot overflow; a parallelism of 4 needs at
  // least 32 KiB.
  if (params.memory_kib < 8 * params.parallelism)
    throw std::invalid_argument("argon2 内存参数至少为并行度的 8 倍（KiB）");
}

PasswordHasher::PasswordHasher(Argon2Params params, int max_parallel)
    : params_(params), slots_(std::clamp(max_parallel, 1, 64)) {
  validate_argon2_params(params_);
  // Must come last: hash() already uses params_ and slots_. Sharing params_ makes verify_dummy()
  // cost as much as checking a hash made by this object.
  dummy_hash_ = hash(core::new_token(16));
}

std::string PasswordHasher::hash(std::string_view password) {
  std::string salt = core::random_bytes(SALT_BYTES);
  size_t length =
      argon2_encodedlen(params_.time_cost, params_.memory_kib, params_.parallelism, SALT_BYTES, HASH_BYTES, Argon2_id);
  std::vector<char> encoded(length + 1, '\0');
  SlotGuard slot(slots_);
  int rc = argon2id_hash_encoded(params_.time_cost, params_.memory_kib, params_.parallelism, password.data(),
                                 password.size(), salt.data(), salt.size(), HASH_BYTES, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) throw std::runtime_error(std::string("argon2id: ") + argon2_error_message(rc));
  return std::string(encoded.data());
}

bool PasswordHasher::verify(std::string_view encoded, std::string_view password) {
  // argon2 expects a null-terminated string, which a string_view does not promise.
  std::string text(encoded);
  SlotGuard slot(slots_);
  // Any other result, such as a malformed hash, also counts as no match.
  return argon2id_verify(text.c_str(), password.data(), password.size()) == ARGON2_OK;
}

void PasswordHasher::verify_dummy(std::string_view password) { (void)verify(dummy_hash_, password); }

}  // namespace kivo::account_service
