# Sourced by the shell-run tests: skip_or_fail <reason> ends the test as skipped (77, CTest's
# SKIP_RETURN_CODE) where a peer program is missing, or as failed on CI (CI set to any non-empty value),
# where scripts/bootstrap installs every such peer. The reason goes to stderr either way.
skip_or_fail() {
  echo "$1" >&2
  if [ -n "${CI:-}" ]; then
    echo "(CI is set: a missing peer fails instead of skipping)" >&2
    exit 1
  fi
  exit 77
}
