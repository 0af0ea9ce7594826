#!/usr/bin/env bash
# Browser tests of the web interface against the real local server, the real account service and a
# scripted model provider. Usage: tests/e2e/run.sh [build-dir]   (default: build; or KIVO_BUILD_DIR)
# Screenshots and the step report go to <build-dir>/e2e-artifacts (or KIVO_E2E_ARTIFACTS).
# The programs are <build-dir>/bin/kivo and kivo-account-server unless KIVO_E2E_KIVO and
# KIVO_E2E_ACCOUNT_SERVER name others (the Wine stage's wrappers around the .exe files);
# KIVO_E2E_PROGRAM_PATH, when set, is a command that turns a path into the programs' form of it, and
# KIVO_E2E_WORK_ROOT the folder the run's own folders are made in.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${KIVO_BUILD_DIR:-$root/build}}" && pwd)"
artifacts="${KIVO_E2E_ARTIFACTS:-$build/e2e-artifacts}"
bin="$build/bin"

kivo_program="${KIVO_E2E_KIVO:-$bin/kivo}"
account_program="${KIVO_E2E_ACCOUNT_SERVER:-$bin/kivo-account-server}"
for file in "$kivo_program" "$account_program" "$bin/web/index.html"; do
  [[ -e "$file" ]] || { echo "缺少 $file：请先构建（scripts/build）" >&2; exit 1; }
done
# Skipped (77) without chromium, failed on CI.
source "$root/tests/support/skip.sh"
chromium_path="$(command -v chromium)" || skip_or_fail "缺少 chromium（apt-get install -y chromium），跳过浏览器测试"
if [[ ! -d "$here/node_modules/playwright-core" ]]; then
  (cd "$here" && npm ci --silent --no-audit --no-fund)
fi

# The run's folders (data, workspace) below KIVO_E2E_WORK_ROOT when it is given.
work="$(mktemp -d ${KIVO_E2E_WORK_ROOT:+-p "$KIVO_E2E_WORK_ROOT"})"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A path as the programs take it.
program_path() {
  if [[ -n "${KIVO_E2E_PROGRAM_PATH:-}" ]]; then "$KIVO_E2E_PROGRAM_PATH" "$1"; else printf '%s\n' "$1"; fi
}

# Waits (at most 15 s) for the first line of a log that matches a pattern and prints the match. Windows
# programs end their lines with CR LF: the CR is no part of the match.
wait_for() {
  local log="$1" pattern="$2" pid="$3"
  for _ in $(seq 1 150); do
    if line="$({ tr -d '\r' <"$log"; } 2>/dev/null | grep -a -o -m1 -E "$pattern")"; then echo "$line"; return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "启动失败：$log" >&2
  cat "$log" >&2
  return 1
}

mkdir -p "$work/appdata" "$work/home" "$work/workspace" "$artifacts"

"$account_program" --listen 127.0.0.1:0 --db "$(program_path "$work/accounts.db")" \
  --argon2-time-cost 1 --argon2-memory-kib 8192 >"$work/account.log" 2>&1 &
pids+=($!)
account_url="$(wait_for "$work/account.log" 'http://127\.0\.0\.1:[0-9]+[^ ]*' "${pids[-1]}")"

node "$here/fake-provider.mjs" >"$work/provider.log" 2>&1 &
pids+=($!)
provider_url="$(wait_for "$work/provider.log" 'http://127\.0\.0\.2:[0-9]+/v1' "${pids[-1]}")"

# A private home and no session bus: the secret store falls back to its key file inside this folder.
env -u KIVO_API_KEY -u OPENAI_API_KEY -u KIVO_MODEL -u KIVO_BASE_URL \
  HOME="$work/home" APPDATA="$(program_path "$work/appdata")" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  KIVO_ACCOUNT_SERVER="$account_url" KIVO_WORKSPACE="$(program_path "$work/workspace")" KIVO_WRITE_POLICY=ask \
  "$kivo_program" serve --host 127.0.0.1 --port 0 >"$work/kivo.log" 2>&1 &
pids+=($!)
kivo_url="$(wait_for "$work/kivo.log" 'http://127\.0\.0\.1:[0-9]+' "${pids[-1]}")"

echo "账号服务 $account_url · 模型服务 $provider_url · Kivo $kivo_url"
status=0
CHROMIUM="$chromium_path" KIVO_URL="$kivo_url" PROVIDER_URL="$provider_url" PROVIDER_KEY="sk-e2e-test" WORKSPACE="$work/workspace" \
  ARTIFACTS="$artifacts" node "$here/flow.mjs" || status=$?
# Further flows, one file each, run against the same programs; each signs up a user of its own.
for flow in "$here"/flows/*.mjs; do
  [[ -e "$flow" ]] || continue
  echo "== $(basename "$flow")"
  CHROMIUM="$chromium_path" KIVO_URL="$kivo_url" PROVIDER_URL="$provider_url" PROVIDER_KEY="sk-e2e-test" \
    WORKSPACE="$work/workspace" ARTIFACTS="$artifacts" ACCOUNT_URL="$account_url" \
    ACCOUNT_PROGRAM="$account_program" ACCOUNT_DB="$(program_path "$work/accounts.db")" ACCOUNT_LOG="$work/account.log" \
    node "$flow" || status=$?
done
cp "$work/kivo.log" "$artifacts/kivo.log" 2>/dev/null || true
exit "$status"
