#!/usr/bin/env bash
# A throw-away PostgreSQL server for the account service's tests and benchmark.
#   postgresql_server.sh start FOLDER   initdb into FOLDER/data, serve on 127.0.0.1 at a free port, and write
#                                       the connection string (without a database name) to FOLDER/connection
#   postgresql_server.sh stop FOLDER    stop that server by its pid and remove FOLDER
# Without PostgreSQL installed, start writes no connection file and exits 0 (the tests then report the
# missing server), except under CI, where it fails.
set -uo pipefail
command=${1:-}
folder=${2:-}
[ -n "$command" ] && [ -n "$folder" ] || { echo "usage: $0 start|stop FOLDER" >&2; exit 2; }

bin_dir=""
if command -v pg_config >/dev/null 2>&1 && [ -x "$(pg_config --bindir)/initdb" ]; then
  bin_dir=$(pg_config --bindir)
else
  bin_dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi

# PostgreSQL refuses to run as root; there it runs as the postgres user the Debian package creates.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_server() {
  local pid_file="$folder/data/postmaster.pid"
  if [ -f "$pid_file" ]; then
    local pid
    pid=$(head -n 1 "$pid_file")
    # SIGINT: fast shutdown (clients are disconnected); bounded wait.
    if [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null; then
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    fi
  fi
}

case "$command" in
  start)
    rm -rf "$folder"
    mkdir -p "$folder"
    if [ -z "$bin_dir" ] || [ ! -x "$bin_dir/initdb" ] || [ ! -x "$bin_dir/postgres" ]; then
      echo "PostgreSQL is not installed (initdb not found)" >&2
      [ -n "${CI:-}" ] && exit 1
      exit 0
    fi
    [ "$(id -u)" -eq 0 ] && chown postgres: "$folder"
    as_server "$bin_dir/initdb" -D "$folder/data" -U kivo --auth=trust --encoding=UTF8 --locale=C.UTF-8 \
      >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }
    for attempt in 1 2 3 4 5; do
      port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      # A test server's data is thrown away: no flushes at all. KIVO_POSTGRESQL_DURABLE=1 (the benchmark)
      # keeps fsync and only lets commits return before their flush.
      if [ "${KIVO_POSTGRESQL_DURABLE:-0}" = 1 ]; then
        settings=(-c synchronous_commit=off)
      else
        settings=(-c fsync=off -c synchronous_commit=off -c full_page_writes=off)
      fi
      as_server "$bin_dir/postgres" -D "$folder/data" -h 127.0.0.1 -p "$port" -k "$folder" \
        -c max_connections=800 "${settings[@]}" >"$folder/server.log" 2>&1 &
      for _ in $(seq 1 100); do
        if "$bin_dir/pg_isready" -q -h 127.0.0.1 -p "$port" -U kivo -d postgres; then
          echo "postgresql://kivo@127.0.0.1:$port" >"$folder/connection"
          echo "PostgreSQL on 127.0.0.1:$port (pid $(head -n 1 "$folder/data/postmaster.pid"))"
          exit 0
        fi
        sleep 0.1
      done
      stop_server
      echo "PostgreSQL did not start on port $port (attempt $attempt)" >&2
    done
    cat "$folder/server.log" >&2
    exit 1
    ;;
  stop)
    stop_server
    rm -rf "$folder"
    ;;
  *)
    echo "usage: $0 start|stop FOLDER" >&2
    exit 2
    ;;
esac
