#!/usr/bin/env bash
# A throwaway PostgreSQL primary with a hot standby on this machine, made with
# pg_basebackup, for the failover tests and the benchmark.
#   scripts/test-postgres-standby.sh start DIR [sync|async|none]
#       creates both in DIR on free ports of 127.0.0.1 (none: the primary
#       alone; sync: synchronous_commit=on with the standby as the synchronous
#       standby; async: a standby that the primary does not wait for) and
#       prints PRIMARY_PORT=, STANDBY_PORT= and
#       KANDRILOX_HA_URL=postgresql://kandrilox@127.0.0.1:P1,127.0.0.1:P2/lock?target_session_attrs=read-write
#   scripts/test-postgres-standby.sh kill-primary DIR   kill -9 the primary's processes (a crash of its machine)
#   scripts/test-postgres-standby.sh promote DIR        pg_ctl promote the standby (what a failover manager does)
#   scripts/test-postgres-standby.sh pause-standby DIR  SIGSTOP the standby's processes: a synchronous
#                                                       commit then waits on the primary
#   scripts/test-postgres-standby.sh resume-standby DIR SIGCONT them
#   scripts/test-postgres-standby.sh stop DIR           stops both and removes DIR
# The servers run as the user "postgres" (as root) or as the calling user, trust
# logins on loopback only. FSYNC=on makes them sync to the disk (off by default:
# a killed process loses nothing the system holds).
set -euo pipefail

source "$(dirname "$0")/postgres-common.sh"
FSYNC=${FSYNC:-off}

psql_primary() {
    as_owner "$PG_BIN/psql" -h "$dir" -p "$(cat "$dir/primary.port")" -U postgres -d postgres -v ON_ERROR_STOP=1 -qAt "$@"
}

# Starts the server of folder $1 on port $2 with further -c settings.
start_server() {
    local name=$1 port=$2
    shift 2
    as_owner "$PG_BIN/pg_ctl" -D "$dir/$name" -l "$dir/$name.log" -w -t 60 \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=$FSYNC $*" start >/dev/null ||
        { cat "$dir/$name.log" >&2; exit 1; }
}

start() {
    local mode=${1:-sync}
    case $mode in sync | async | none) ;; *) echo "mode: sync, async or none" >&2; exit 2 ;; esac
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    local primary standby=
    primary=$(free_port 26432 26632)
    echo "$primary" >"$dir/primary.port"
    as_owner "$PG_BIN/initdb" -D "$dir/primary" -U postgres -A trust --no-sync >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; exit 1; }
    cat >"$dir/primary/pg_hba.conf" <<HBA
local all         all trust
host  all         all 127.0.0.1/32 trust
host  replication all 127.0.0.1/32 trust
HBA
    start_server primary "$primary" -c wal_level=replica -c max_wal_senders=4 -c synchronous_commit=on
    psql_primary -c "CREATE USER kandrilox" -c "CREATE DATABASE lock OWNER kandrilox"
    if [ "$mode" != none ]; then
        standby=$(free_port $((primary + 1)) 26632)
        echo "$standby" >"$dir/standby.port"
        as_owner "$PG_BIN/pg_basebackup" -d "host=127.0.0.1 port=$primary user=postgres" -D "$dir/standby" \
            -R --no-sync --checkpoint=fast >"$dir/basebackup.log" 2>&1 || { cat "$dir/basebackup.log" >&2; exit 1; }
        start_server standby "$standby" -c hot_standby=on \
            -c "primary_conninfo='host=127.0.0.1 port=$primary user=postgres application_name=standby'"
        # Named only once the standby runs (until then every commit would
        # wait), and after the copy: the promoted standby names none.
        if [ "$mode" = sync ]; then
            psql_primary -c "ALTER SYSTEM SET synchronous_standby_names = 'standby'" -c "SELECT pg_reload_conf()" >/dev/null
        fi
        local state=
        for _ in $(seq 1 200); do
            state=$(psql_primary -c "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'standby'")
            [ "$state" = "$mode" ] && break
            sleep 0.05
        done
        [ "$state" = "$mode" ] || { echo "the standby did not become $mode (it is '$state')" >&2; exit 1; }
    fi
    echo "PRIMARY_PORT=$primary"
    echo "STANDBY_PORT=$standby"
    echo "KANDRILOX_HA_URL=postgresql://kandrilox@127.0.0.1:$primary${standby:+,127.0.0.1:$standby}/lock?target_session_attrs=read-write"
}

# Sends signal $2 to the server of folder $1 and to its children, by their ids.
signal_server() {
    local pid children
    pid=$(head -n1 "$dir/$1/postmaster.pid")
    children=$(pgrep -P "$pid" || true)
    # shellcheck disable=SC2086
    kill "-$2" "$pid" $children 2>/dev/null || true
}

promote() {
    as_owner "$PG_BIN/pg_ctl" -D "$dir/standby" -w -t 60 promote >/dev/null
}

stop() {
    local name
    for name in standby primary; do
        if [ -f "$dir/$name/postmaster.pid" ]; then
            as_owner "$PG_BIN/pg_ctl" -D "$dir/$name" -m immediate -w stop >/dev/null 2>&1 || true
        fi
    done
    rm -rf "$dir"
}

command=${1:-}
dir=${2:-}
[ -n "$dir" ] || { echo "usage: $0 start|kill-primary|promote|stop DIR [sync|async|none]" >&2; exit 2; }
case $command in
start) start "${3:-sync}" ;;
kill-primary) signal_server primary KILL ;;
pause-standby) signal_server standby STOP ;;
resume-standby) signal_server standby CONT ;;
promote) promote ;;
stop) stop ;;
*) echo "usage: $0 start|kill-primary|promote|stop DIR [sync|async|none]" >&2; exit 2 ;;
esac
