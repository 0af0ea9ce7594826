#pragma once
// A test that needs a peer program (a reader, a display server, a keyring, a browser...) skips where it is
// not installed, but fails on CI (CI set to any non-empty value): scripts/bootstrap installs every such
// peer there, so a missing one is a broken machine, not a reason to test less.
#include <gtest/gtest.h>

#include <cstdlib>

namespace kivo::testing {

#ifdef _WIN32
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

inline bool on_ci() {
  const char* value = std::getenv("CI");
  return value != nullptr && *value != '\0';
}

}  // namespace kivo::testing

// Usage: KIVO_SKIP_OR_FAIL("xvfb-run is not installed"); the argument may be a chain of << operands.
// Parentheses around `reason` would break such a chain, hence the NOLINT.
#define KIVO_SKIP_OR_FAIL(reason)                                                          \
  do {                                                                                     \
    if (::kivo::testing::on_ci()) {                                                        \
      /* NOLINTNEXTLINE(bugprone-macro-parentheses) */                                     \
      GTEST_FAIL() << reason << "\n(CI is set: a missing peer fails instead of skipping)"; \
    } else {                                                                               \
      /* NOLINTNEXTLINE(bugprone-macro-parentheses) */                                     \
      GTEST_SKIP() << reason;                                                              \
    }                                                                                      \
  } while (false)

// A case that cannot apply to Windows (FIFOs, permission bits, a peer that only Linux has) is skipped
// there with its reason, CI or not: the Linux build runs it. Elsewhere it does nothing.
#ifdef _WIN32
#define KIVO_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << reason
#else
#define KIVO_SKIP_ON_WINDOWS(reason) \
  do {                               \
  } while (false)
#endif
