#!/usr/bin/env bash
# The account service at scale, in one bounded run on loopback: refresh and authenticated-GET requests/s
# with 1, 2 and 4 instances over one PostgreSQL database, beside one instance over an SQLite file, under
# the same client load (the client's workers spread over the instances).
#   bench/account_scale/run.sh [build folder]
# KIVO_BENCH_SECONDS per measurement (default 3), KIVO_BENCH_THREADS client workers (default 16),
# KIVO_BENCH_INSTANCES the PostgreSQL instance counts (default "1 2 4").
# The PostgreSQL server is a throw-away one (tests/account_service/postgresql_server.sh) with fsync on and
# commits not waiting for their flush, which is what the SQLite file does in WAL mode with
# synchronous=NORMAL.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
server="$build/bin/kivo-account-server"
client="$build/bench/kivo_bench_account_scale"
seconds="${KIVO_BENCH_SECONDS:-3}"
threads="${KIVO_BENCH_THREADS:-16}"
counts="${KIVO_BENCH_INSTANCES:-1 2 4}"
helper="$here/../../tests/account_service/postgresql_server.sh"
work="$(mktemp -d)"
chmod 755 "$work"
pids=()
stop_instances() {
  for pid in "${pids[@]+"${pids[@]}"}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
}
cleanup() { stop_instances; "$helper" stop "$work/postgresql" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT

# Starts $1 instances on database $2; their addresses, comma-separated, in $urls.
start_instances() {
  local count=$1 db=$2
  urls=""
  for i in $(seq 1 "$count"); do
    KIVO_ARGON2_MEMORY_KIB=64 KIVO_ARGON2_TIME_COST=1 "$server" --listen 127.0.0.1:0 --db "$db" \
      --service-key-file "$work/service.key" --quiet >"$work/instance$i.out" 2>"$work/instance$i.err" &
    pids+=($!)
  done
  for i in $(seq 1 "$count"); do
    for _ in $(seq 1 500); do [ -s "$work/instance$i.out" ] && break; sleep 0.02; done
    local url
    url=$(head -n 1 "$work/instance$i.out")
    [ -n "$url" ] || { echo "instance $i did not start:" >&2; cat "$work/instance$i.err" >&2; exit 1; }
    urls="${urls:+$urls,}$url"
  done
}

# CPU seconds (user + system) used so far by the given processes.
cpu_seconds() {
  local ticks=0 pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", t / hz}'
}
# The PostgreSQL server's processes: the postmaster and its children (one per connection).
postgres_pids() {
  local main
  main=$(head -n 1 "$work/postgresql/data/postmaster.pid")
  echo "$main" $(ps -o pid= --ppid "$main")
}

measure() {
  local label=$1 count=$2
  local result instances_before postgres_before
  instances_before=$(cpu_seconds "${pids[@]}")
  postgres_before=$(cpu_seconds $(postgres_pids))
  result=$(timeout $((seconds * 2 + 60)) "$client" --urls "$urls" --threads "$threads" --seconds "$seconds")
  read -r refresh get failed client_cpu <<<"$result"
  local instances_cpu postgres_cpu
  instances_cpu=$(awk -v a="$(cpu_seconds "${pids[@]}")" -v b="$instances_before" 'BEGIN {printf "%.1f", a - b}')
  postgres_cpu=$(awk -v a="$(cpu_seconds $(postgres_pids))" -v b="$postgres_before" 'BEGIN {printf "%.1f", a - b}')
  [ "$label" = SQLite ] && postgres_cpu="-"
  printf '%-11s %9s %12s %12s %8s %14s %13s %11s\n' "$label" "$count" "$refresh" "$get" "$failed" \
    "$instances_cpu" "$postgres_cpu" "$client_cpu"
}

KIVO_POSTGRESQL_DURABLE=1 "$helper" start "$work/postgresql" >/dev/null
connection=$(cat "$work/postgresql/connection")
echo "client: $threads workers, ${seconds} s per measurement; $(nproc) cores; $(uname -r)"
echo "CPU columns: seconds used during both measurements by the service instances, the PostgreSQL server"
echo "and the load client; the machine's load average before the run: $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '%-11s %9s %12s %12s %8s %14s %13s %11s\n' engine instances refresh/s GET/s failed \
  "instances CPU" "postgres CPU" "client CPU"

start_instances 1 "$work/accounts.db"
measure SQLite 1
stop_instances

for count in $counts; do
  psql -q "$connection/postgres" -c "CREATE DATABASE scale_$count" >/dev/null
  start_instances "$count" "$connection/scale_$count"
  measure PostgreSQL "$count"
  stop_instances
done
