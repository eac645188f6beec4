#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the records-store tests.
#   scripts/test-postgres.sh start   creates and starts it on a free port of
#                                    127.0.0.1 and prints
#                                    KANDRILOX_TEST_POSTGRES_URL=postgresql://...
#   scripts/test-postgres.sh stop    stops it and removes its folder
# The cluster runs as the user "postgres" (as root) or as the calling user. The
# test user may create databases: the store tests make one per test.
set -euo pipefail

source "$(dirname "$0")/postgres-common.sh"
STATE_DIR=${KANDRILOX_TEST_POSTGRES_DIR:-${TMPDIR:-/tmp}/kandrilox-test-postgres}
DB_NAME=kandrilox_test
DB_USER=kandrilox
DB_PASSWORD=kandrilox-test

start() {
    if [ -f "$STATE_DIR/port" ] && as_owner "$PG_BIN/pg_ctl" -D "$STATE_DIR/data" status >/dev/null 2>&1; then
        echo "KANDRILOX_TEST_POSTGRES_URL=postgresql://$DB_USER:$DB_PASSWORD@127.0.0.1:$(cat "$STATE_DIR/port")/$DB_NAME"
        return 0
    fi
    rm -rf "$STATE_DIR"
    mkdir -p "$STATE_DIR"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$STATE_DIR"
    local port
    port=$(free_port 25432 25532)
    as_owner "$PG_BIN/initdb" -D "$STATE_DIR/data" -U postgres -A trust --no-sync >"$STATE_DIR/initdb.log" 2>&1 ||
        { cat "$STATE_DIR/initdb.log" >&2; exit 1; }
    # Password logins over TCP for the test user; the socket stays local to the folder.
    cat >"$STATE_DIR/data/pg_hba.conf" <<HBA
local all postgres trust
host  all all 127.0.0.1/32 scram-sha-256
HBA
    as_owner "$PG_BIN/pg_ctl" -D "$STATE_DIR/data" -l "$STATE_DIR/server.log" -w \
        -o "-p $port -k $STATE_DIR -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null ||
        { cat "$STATE_DIR/server.log" >&2; exit 1; }
    as_owner "$PG_BIN/psql" -h "$STATE_DIR" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
        -c "CREATE USER $DB_USER CREATEDB PASSWORD '$DB_PASSWORD'" \
        -c "CREATE DATABASE $DB_NAME OWNER $DB_USER" >/dev/null
    echo "$port" >"$STATE_DIR/port"
    echo "KANDRILOX_TEST_POSTGRES_URL=postgresql://$DB_USER:$DB_PASSWORD@127.0.0.1:$port/$DB_NAME"
}

stop() {
    if [ -d "$STATE_DIR/data" ]; then
        as_owner "$PG_BIN/pg_ctl" -D "$STATE_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$STATE_DIR"
}

case "${1:-}" in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
