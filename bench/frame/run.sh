#!/usr/bin/env bash
# Local API frame against nginx on the same machine, in the same run: requests/s over new connections for
# GET /api/status and GET /, failed requests, idle resident memory and time from start to listening.
# Usage: bench/frame/run.sh [build/bin]   (needs wrk and nginx: scripts/bootstrap installs them)
set -euo pipefail
bin="$(cd "${1:-$(dirname "$0")/../../build/bin}" && pwd)"
duration="${KIVO_BENCH_SECONDS:-10}"
threads="${KIVO_BENCH_THREADS:-2}"
connections="${KIVO_BENCH_CONNECTIONS:-32}"
work="$(mktemp -d)"
chmod 755 "$work"  # nginx workers may run as another user
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

now_ns() { date +%s%N; }

# --- the account service, so that /api/status is answered for a signed-in user
KIVO_ARGON2_MEMORY_KIB=64 "$bin/kivo-account-server" --listen 127.0.0.1:0 --db "$work/accounts.db" --quiet \
  >"$work/service.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 2000); do [ -s "$work/service.out" ] && break; sleep 0.005; done
service_url=$(head -n 1 "$work/service.out")

# --- kivo: start, time to the printed address, idle memory
mkdir -p "$work/project" "$work/appdata"
start=$(now_ns)
KIVO_WORKSPACE="$work/project" APPDATA="$work/appdata" KIVO_ACCOUNT_SERVER="$service_url" \
  KIVO_SECRET_KEY_FILE="$work/master.key" "$bin/kivo" serve --port 0 >"$work/kivo.out" 2>&1 &
pids+=($!)
kivo_pid=$!
for _ in $(seq 1 5000); do grep -q 'Kivo 已启动' "$work/kivo.out" 2>/dev/null && break; sleep 0.001; done
listening=$(now_ns)
address=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/kivo.out" | head -n 1)
sleep 0.5
rss_kb=$(awk '/VmRSS/ {print $2}' "/proc/$kivo_pid/status")
pss_kb=$(awk '/^Pss:/ {print $2}' "/proc/$kivo_pid/smaps_rollup")
token=$(curl -s "$address/" | grep -o 'name="kivo-token" content="[^"]*"' | sed 's/.*content="//; s/"$//')
curl -s -o /dev/null -H "X-Kivo-Token: $token" -H 'Content-Type: application/json' \
  -d '{"username":"bench_user","password":"bench-password-1","accepted_user_agreement":true,"accepted_privacy_policy":true}' \
  "$address/api/account/register"

# --- nginx serving the same index.html
cp "$bin/web/index.html" "$work/index.html"
nginx_port=$(( 20000 + RANDOM % 20000 ))
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx.err;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  server { listen 127.0.0.1:$nginx_port; root $work; location / { try_files \$uri /index.html; } }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
sleep 0.5

run_wrk() {  # url [header] → "requests_per_second total_requests failures"
  local out
  if [ -n "${2:-}" ]; then
    out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" -H "Connection: close" -H "$2" "$1")
  else
    out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" -H "Connection: close" "$1")
  fi
  local rps total non2xx socket
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  total=$(awk '/requests in/ {print $1}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $5}' <<<"$out")
  socket=$(awk -F'[ ,]+' '/Socket errors/ {print $4+$6+$8+$10}' <<<"$out")
  echo "$rps $total $(( ${non2xx:-0} + ${socket:-0} ))"
}

read -r kivo_index_rps kivo_index_total kivo_index_failed < <(run_wrk "$address/")
read -r kivo_status_rps kivo_status_total kivo_status_failed < <(run_wrk "$address/api/status" "X-Kivo-Token: $token")
read -r nginx_rps nginx_total nginx_failed < <(run_wrk "http://127.0.0.1:$nginx_port/")

status_code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Kivo-Token: $token" "$address/api/status")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "frame benchmark (wrk -t$threads -c$connections -d${duration}s, new connection per request)"
echo "  kivo  GET /            : $kivo_index_rps req/s ($kivo_index_total requests, $kivo_index_failed failed)"
echo "  kivo  GET /api/status  : $kivo_status_rps req/s ($kivo_status_total requests, $kivo_status_failed failed; answered $status_code)"
echo "  nginx GET /            : $nginx_rps req/s ($nginx_total requests, $nginx_failed failed)"
echo "  ratio kivo/nginx (GET /): $(ratio "$kivo_index_rps" "$nginx_rps")"
echo "  idle resident memory   : $rss_kb kB RSS, $pss_kb kB PSS (shared library pages counted once)"
echo "  start to listening     : $(( (listening - start) / 1000000 )) ms"
