#!/usr/bin/env bash
# The account service at scale, in one bounded run on loopback: refresh and authenticated-GET requests/s
# with 1, 2 and 4 instances over one PostgreSQL database, beside one instance over an SQLite file, under
# the same client load (the client's workers spread over the instances).
#   bench/account_scale/run.sh [build folder]
# KIVO_BENCH_SECONDS per figure (default 3), KIVO_BENCH_THREADS client workers (default 16),
# KIVO_BENCH_INSTANCES the PostgreSQL instance counts (default "1 2 4"), KIVO_BENCH_ROUNDS (default 3):
# about (2 × SECONDS + 1) × 4 × ROUNDS seconds in all. Fails when any request failed.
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
rounds="${KIVO_BENCH_ROUNDS:-3}"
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
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}'
}
# The PostgreSQL server's processes: the postmaster and its children (one per connection).
postgres_pids() {
  local main
  main=$(head -n 1 "$work/postgresql/data/postmaster.pid")
  echo "$main" $(ps -o pid= --ppid "$main")
}

# One phase against the running instances: requests/s and the CPU milliseconds per request spent by the
# instances, the PostgreSQL server and the client; appended to $work/results as one row.
measure() {
  local label=$1 count=$2 phase=$3
  local instances_before postgres_before=0 result rate failed client_cpu instances_cpu postgres_cpu
  instances_before=$(cpu_seconds "${pids[@]}")
  [ "$label" = PostgreSQL ] && postgres_before=$(cpu_seconds $(postgres_pids))
  result=$(timeout $((seconds + 60)) "$client" --urls "$urls" --threads "$threads" --seconds "$seconds" --phase "$phase")
  read -r rate failed client_cpu <<<"$result"
  instances_cpu=$(cpu_seconds "${pids[@]}")
  postgres_cpu=0
  [ "$label" = PostgreSQL ] && postgres_cpu=$(cpu_seconds $(postgres_pids))
  awk -v l="$label" -v c="$count" -v p="$phase" -v r="$rate" -v f="$failed" -v s="$seconds" \
    -v i="$instances_cpu" -v ib="$instances_before" -v g="$postgres_cpu" -v gb="$postgres_before" -v k="$client_cpu" \
    'BEGIN { n = r * s; if (n < 1) n = 1
             printf "%s %s %s %s %s %.3f %.3f %.3f\n", l, c, p, r, f, 1000 * (i - ib) / n, 1000 * (g - gb) / n, 1000 * k / n }' \
    >>"$work/results"
}

run_config() {
  local label=$1 count=$2 db=$3
  start_instances "$count" "$db"
  measure "$label" "$count" refresh
  measure "$label" "$count" get
  stop_instances
}

KIVO_POSTGRESQL_DURABLE=1 "$helper" start "$work/postgresql" >/dev/null
connection=$(cat "$work/postgresql/connection")
for count in $counts; do psql -q "$connection/postgres" -c "CREATE DATABASE scale_$count" >/dev/null; done
echo "client: $threads workers, ${seconds} s per figure, $rounds rounds (the configurations taken in turn, so"
echo "that a change in the machine's other load spreads over all of them); $(nproc) cores;"
echo "load average before the run: $(cut -d ' ' -f 1-3 /proc/loadavg)"
: >"$work/results"
for round in $(seq 1 "$rounds"); do
  run_config SQLite 1 "$work/accounts.db"
  for count in $counts; do run_config PostgreSQL "$count" "$connection/scale_$count"; done
done
echo "medians over the rounds; CPU ms per request: the instances, the PostgreSQL server, the client"
printf '%-11s %9s %-8s %11s %7s %11s %11s %11s\n' engine instances request "requests/s" failed \
  "instance ms" "postgres ms" "client ms"
awk '{ key = $1 " " $2 " " $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
       for (c = 4; c <= 8; ++c) values[key, c, ++count[key, c]] = $c }
     END {
       for (k = 1; k <= n; ++k) {
         key = order[k]; split(key, part, " ")
         line = sprintf("%-11s %9s %-8s", part[1], part[2], part[3])
         for (c = 4; c <= 8; ++c) {
           m = count[key, c]
           for (i = 1; i <= m; ++i) v[i] = values[key, c, i]
           for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
           med = v[int((m + 1) / 2)]
           line = line sprintf(c == 4 ? " %11.0f" : c == 5 ? " %7d" : " %11.3f", med)
         }
         print line
       }
     }' "$work/results"
failed_total=$(awk '{ s += $5 } END { print s + 0 }' "$work/results")
[ "$failed_total" = 0 ]
