#!/usr/bin/env bash
# What an administrator does to running services, with the real programs on
# loopback (lockserver, kandrilox-nox stations with the virtual encoder,
# frontdesk, hotellock-card, pmslink):
#
#   operations.sh BIN_DIR reload-lockserver  SIGHUP (systemctl reload): the key file and
#                                            the TLS files are read again; a connected
#                                            station keeps its connection, a station
#                                            whose key was removed is dropped, a new
#                                            key and certificate serve a new station
#   operations.sh BIN_DIR reload-station     SIGHUP: AllowedClients read again, a
#                                            connection from an address it no longer
#                                            allows closed, the others kept
#   operations.sh BIN_DIR backup             lockserver backup FILE while check-ins are
#                                            stored: consistent, owner-only copies; the
#                                            restore (the documented steps) serves the
#                                            same records
#   operations.sh BIN_DIR check              --check of lockserver, kandrilox-nox and
#                                            pmslink: exit 0 and one line, or exit 1
#                                            and one line per problem
# Every wait is bounded. Exit codes: 0 passed, 1 failed.
set -euo pipefail

bin=$(cd "$1" && pwd)
scenario=$2
# A temporary folder ($work) and the processes started ($pids), stopped and
# removed when the script exits: the benchmarks' own set-up.
# shellcheck source=bench/system.sh
source "$(dirname "$0")/../../bench/system.sh"

fail() {
    echo "operations.sh: $scenario: $*" >&2
    exit 1
}

# Waits up to 20 s for a command to succeed.
wait_for() {
    for _ in $(seq 200); do
        "$@" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# The port of the first "WHAT on ADDR:PORT" line of log (WHAT: listening or metrics).
port_of() {
    local what=$1 log=$2
    wait_for grep -q "^$what on " "$log" || {
        cat "$log" >&2
        fail "no '$what on' line in $log"
    }
    sed -n "s/^$what on .*:\([0-9]*\)$/\1/p" "$log" | head -n 1
}

lock_pid=
lock_port=0
# lockserver on $work/lock.db with the options given; its standard error in $work/lockserver.err.
start_lockserver() {
    "$bin/lockserver" --listen "127.0.0.1:$lock_port" --database "sqlite:$work/lock.db" "$@" \
        2>>"$work/lockserver.err" &
    lock_pid=$!
    pids+=("$lock_pid")
    lock_port=$(port_of listening "$work/lockserver.err")
}

declare -A station_pid station_port station_metrics
# A station folder: settings ($2: extra lines), result texts, its own card slot.
make_station() {
    local home=$work/$1
    mkdir -p "$home"
    cp -r "$bin/Db" "$home/"
    cat >"$home/Kandrilox.ini" <<INI
[SystemInfo]
ServerIp=127.0.0.1
RmtPort=$lock_port
[Encoder]
Library=$bin/libhotellock.so
CardFile=$home/card.bin
${2:-}
INI
}
start_station() {
    local home=$work/$1
    "$bin/kandrilox-nox" --home "$home" --port 0 --metrics 0 >"$home/out" 2>"$home/err" &
    station_pid[$1]=$!
    pids+=("${station_pid[$1]}")
    station_port[$1]=$(port_of listening "$home/err")
    station_metrics[$1]=$(port_of metrics "$home/err")
}
# True when station $1's metrics give the records-store link as $2 (1 up, 0 down).
store_link() { curl -sf "http://127.0.0.1:${station_metrics[$1]}/metrics" | grep -qx "kandrilox_store_link_up $2"; }
connections_are() { curl -sf "http://127.0.0.1:${station_metrics[$1]}/metrics" | grep -qx "kandrilox_connections $2"; }
desk() {
    local name=$1
    shift
    "$bin/frontdesk" --port "${station_port[$name]}" --timeout 10000 "$@" 2>&1 || true
}
checkin() {
    "$bin/hotellock-card" --ini "$work/$1/Kandrilox.ini" place >/dev/null
    desk "$1" checkin "$2" Li "2026-12-11 14:00:00" "2026-12-13 12:00:00"
}
records() { "$bin/lockserver" --database "sqlite:$1" records; }
alive() { kill -0 "$1" 2>/dev/null; }
count() { grep -c -- "$1" "$2" || true; }
# True once file $2 has at least $3 lines matching $1 (for wait_for).
at_least() { [[ $(count "$1" "$2") -ge $3 ]]; }

reload_lockserver() {
    (umask 077 && "$bin/lockserver" station-key front1 >"$work/front1.key" &&
        "$bin/lockserver" station-key front2 >"$work/front2.key" &&
        "$bin/lockserver" station-key front3 >"$work/front3.key" &&
        cat "$work/front1.key" "$work/front2.key" >"$work/stations.keys")
    local old new
    old=$("$bin/lockserver" tls-keygen "$work/tls" | sed -n 's/^fingerprint //p')
    "$bin/lockserver" --database "sqlite:$work/lock.db" rooms add 101-103 >/dev/null
    start_lockserver --key-file "$work/stations.keys" \
        --tls-cert "$work/tls/lockserver.crt" --tls-key "$work/tls/lockserver.key"
    local name
    for name in front1 front2; do
        make_station $name "$(printf '[Store]\nKeyFile=%s\nTls=1\nTlsFingerprint=%s' "$work/$name.key" "$old")"
        start_station $name
    done
    wait_for grep -q "station front2 connected from" "$work/lockserver.err" || fail "front2 did not connect"
    [[ $(checkin front1 101) == "result 0 "* ]] || fail "front1 could not check in before the reload"
    [[ $(count "station front1 connected from" "$work/lockserver.err") == 1 ]] ||
        fail "front1 connected more than once before the reload"

    # The key file loses front2 and gains front3; the certificate is renewed in place.
    cat "$work/front1.key" "$work/front3.key" >"$work/stations.keys"
    new=$("$bin/lockserver" tls-keygen "$work/tls-new" | sed -n 's/^fingerprint //p')
    cp "$work/tls-new/lockserver.crt" "$work/tls-new/lockserver.key" "$work/tls/"
    kill -HUP "$lock_pid"
    wait_for grep -q "lockserver: reloaded: 2 station keys, the TLS certificate and key" "$work/lockserver.err" ||
        fail "lockserver did not say it reloaded: $(cat "$work/lockserver.err")"
    alive "$lock_pid" || fail "lockserver ended on SIGHUP"
    grep -q "station front2 disconnected: its key is no longer in the key file" "$work/lockserver.err" ||
        fail "front2, whose key was removed, was not dropped"
    wait_for store_link front2 0 || fail "front2 did not lose its connection"

    # front1 goes on over the connection it had.
    [[ $(desk front1 checkout 101) == "result 0 "* ]] || fail "front1 could not check out after the reload"
    [[ $(count "station front1 connected from" "$work/lockserver.err") == 1 ]] ||
        fail "front1 had to connect again: $(cat "$work/lockserver.err")"
    store_link front1 1 || fail "front1 lost its connection"

    # A new station with the new key and the new certificate's fingerprint, no restart.
    make_station front3 "$(printf '[Store]\nKeyFile=%s\nTls=1\nTlsFingerprint=%s' "$work/front3.key" "$new")"
    start_station front3
    [[ $(checkin front3 102) == "result 0 "* ]] || fail "front3 could not check in: $(cat "$work/front3/err")"
    grep -q "station front3 connected from" "$work/lockserver.err" || fail "front3 did not connect"
    # front2 does not come back (its tries every 5 s meet the new certificate).
    store_link front2 0 || fail "front2 connected again"

    # A reload with a file that cannot be used changes nothing.
    chmod 644 "$work/stations.keys"
    kill -HUP "$lock_pid"
    wait_for grep -q "reload refused, serving on as before: Key file" "$work/lockserver.err" ||
        fail "a key file others may read was not refused at reload"
    [[ $(desk front3 checkout 102) == "result 0 "* ]] || fail "front3 lost its key with the refused reload"
    alive "$lock_pid" || fail "lockserver ended on a refused reload"
    echo "reload-lockserver: front1 kept its connection, front2 dropped, front3 served"
}

# A TCP connection to the station's front-desk port from address $2, held
# open (curl's telnet sends nothing while its input waits); the pid of curl.
# The station's side tells what became of it: curl may not notice a close.
hold_connection() {
    sleep 30 2>/dev/null | curl -s --interface "$2" "telnet://127.0.0.1:${station_port[$1]}" >/dev/null 2>&1 &
    echo $!
}

reload_station() {
    "$bin/lockserver" --database "sqlite:$work/lock.db" rooms add 101 >/dev/null
    start_lockserver
    make_station front1 "$(printf '[Interface]\nAllowedClients=127.0.0.1, 127.0.0.2')"
    start_station front1
    local kept dropped
    kept=$(hold_connection front1 127.0.0.1)
    dropped=$(hold_connection front1 127.0.0.2)
    pids+=("$kept" "$dropped")
    wait_for at_least $'\tClient connection\t' "$work/front1/out" 2 ||
        fail "the two connections were not taken: $(cat "$work/front1/out")"

    sed -i 's/^AllowedClients=.*/AllowedClients=127.0.0.1/' "$work/front1/Kandrilox.ini"
    kill -HUP "${station_pid[front1]}"
    wait_for grep -q "Reloaded AllowedClients from $work/front1/Kandrilox.ini; closed 1 connections" \
        "$work/front1/err" || fail "the station did not say it reloaded: $(cat "$work/front1/err")"
    alive "${station_pid[front1]}" || fail "the station ended on SIGHUP"
    wait_for grep -q $'^127.0.0.2\t.*\tDisclient connection\t' "$work/front1/out" ||
        fail "the connection from 127.0.0.2 was not closed"
    grep -q $'^127.0.0.1\t.*\tDisclient connection\t' "$work/front1/out" && fail "the connection from 127.0.0.1 was closed too"
    # The gauge follows the log row's close a moment later: wait for it.
    wait_for connections_are front1 1 || fail "the station does not hold one connection"
    grep -q "Closed the front-desk connection from 127.0.0.2: its address is no longer in AllowedClients" \
        "$work/front1/err" || fail "no line names the closed connection"
    grep -q $'\tClient refused: not in AllowedClients\t' "$work/front1/out" || fail "no log row for it"
    [[ $(checkin front1 101) == "result 0 "* ]] || fail "the station does not serve after the reload"
    echo "reload-station: 127.0.0.2 closed, 127.0.0.1 kept"
}

backup() {
    "$bin/lockserver" --database "sqlite:$work/lock.db" rooms add 101-140 >/dev/null
    start_lockserver
    make_station front1
    start_station front1
    # Check-ins stored while the first copy is made.
    (for room in $(seq 101 130); do checkin front1 "$room" >>"$work/desk.out"; done) &
    local load=$!
    pids+=("$load")
    wait_for at_least "^result 0 " "$work/desk.out" 5 || fail "no check-ins went through"
    "$bin/lockserver" --database "sqlite:$work/lock.db" backup "$work/during.db" >"$work/backup.out" ||
        fail "the backup during check-ins failed"
    grep -q "^backup $work/during.db of sqlite:$work/lock.db (" "$work/backup.out" ||
        fail "the backup said: $(cat "$work/backup.out")"
    wait "$load" || true
    [[ $(count "^result 0 " "$work/desk.out") == 30 ]] || fail "check-ins failed: $(cat "$work/desk.out")"

    # Consistent: every stay in the copy has its card, every card its stay.
    records "$work/during.db" >"$work/during.txt"
    local stays cards
    stays=$(grep "^stay " "$work/during.txt" | sed -n 's/.* Room=\([0-9]*\) .*/\1/p' | sort)
    cards=$(grep "^card " "$work/during.txt" | sed -n 's/.* Room=\([0-9]*\) .*/\1/p' | sort)
    [[ -n $stays && $stays == "$cards" ]] || fail "the copy holds stays and cards that differ: $stays / $cards"
    [[ $(stat -c %a "$work/during.db") == 600 ]] || fail "the copy is not owner-only"

    "$bin/lockserver" --database "sqlite:$work/lock.db" backup "$work/after.db" >/dev/null
    records "$work/lock.db" >"$work/served.txt"
    [[ $(grep -c "^stay " "$work/served.txt") == 30 ]] || fail "the served database lacks stays"
    cmp -s <(records "$work/after.db") "$work/served.txt" || fail "the copy differs from the served database"
    "$bin/lockserver" --database "sqlite:$work/lock.db" backup "$work/after.db" >/dev/null 2>&1 &&
        fail "a backup overwrote an existing file"
    "$bin/lockserver" --database postgresql://lockserver@127.0.0.1/lock backup "$work/pg.db" 2>"$work/pg.err" &&
        fail "a PostgreSQL backup was taken for a SQLite one"
    grep -q "pg_dump" "$work/pg.err" || fail "no word of pg_dump: $(cat "$work/pg.err")"

    # Restore as the documentation says: stop, put the copy in place, start.
    kill "$lock_pid"
    wait "$lock_pid" 2>/dev/null || true
    rm -f "$work/lock.db" "$work/lock.db-wal" "$work/lock.db-shm"
    install -m 600 "$work/after.db" "$work/lock.db"
    start_lockserver
    cmp -s <(records "$work/lock.db") "$work/served.txt" || fail "the restored database differs"
    # The station connects again by itself and checks a restored stay out.
    wait_for bash -c "[[ \$('$bin/frontdesk' --port ${station_port[front1]} checkout 101) == 'result 0 '* ]]" ||
        fail "the station could not check out a restored stay"
    echo "backup: copies consistent and owner-only, restore serves the same records"
}

# Runs a --check; $1: expected exit code; the rest: the command. Its standard
# error in $work/check.err, its output in $work/check.out.
expect_check() {
    local expected=$1 rc=0
    shift
    "$@" >"$work/check.out" 2>"$work/check.err" || rc=$?
    [[ $rc == "$expected" ]] || fail "$* gave $rc, not $expected: $(cat "$work/check.out" "$work/check.err")"
}

check() {
    "$bin/lockserver" --database "sqlite:$work/lock.db" rooms add 101 >/dev/null
    (umask 077 && "$bin/lockserver" station-key front1 >"$work/stations.keys")
    "$bin/lockserver" tls-keygen "$work/tls" >/dev/null
    local tls=(--tls-cert "$work/tls/lockserver.crt" --tls-key "$work/tls/lockserver.key")
    local good=(--listen 0.0.0.0:2008 --database "sqlite:$work/lock.db" --key-file "$work/stations.keys" "${tls[@]}")

    expect_check 0 "$bin/lockserver" --check "${good[@]}"
    [[ $(cat "$work/check.out") == "lockserver: the configuration is ok" ]] || fail "no ok line"
    # Several problems at once: one line each.
    chmod 644 "$work/stations.keys"
    expect_check 1 "$bin/lockserver" --check --listen 0.0.0.0:2008 --database "sqlite:$work/none/lock.db" \
        --key-file "$work/stations.keys" --tls-cert "$work/tls/lockserver.crt" --metrics nowhere
    [[ $(wc -l <"$work/check.err") == 4 ]] || fail "not one line per problem: $(cat "$work/check.err")"
    for problem in "Key file $work/stations.keys can be read or changed by others" \
        "TLS needs both --tls-cert and --tls-key" "'nowhere' is no metrics address" \
        "The folder of the database $work/none/lock.db does not exist"; do
        grep -qF "lockserver: $problem" "$work/check.err" || fail "no line: $problem"
    done
    chmod 600 "$work/stations.keys"
    expect_check 2 "$bin/lockserver" --check --bogus

    start_lockserver --key-file "$work/stations.keys" "${tls[@]}"
    local fingerprint
    fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in "$work/tls/lockserver.crt" | sed 's/.*=//')
    make_station front1 "$(printf '[Store]\nKeyFile=%s\nTls=1\nTlsFingerprint=%s\n[Interface]\nAllowedClients=127.0.0.1' \
        "$work/stations.keys" "$fingerprint")"
    expect_check 0 "$bin/kandrilox-nox" --check --home "$work/front1"
    [[ $(cat "$work/check.out") == "kandrilox-nox: the configuration is ok" ]] || fail "no ok line for the station"
    # The same station's settings from a file elsewhere (as under /etc), its folder without its own.
    mv "$work/front1/Kandrilox.ini" "$work/front1.ini"
    expect_check 0 "$bin/kandrilox-nox" --check --home "$work/front1" --settings "$work/front1.ini"
    sed -i "s/^TlsFingerprint=.*/TlsFingerprint=$(printf '%064d' 0)/; s/^AllowedClients=.*/AllowedClients=127.0.0.1\/40/; s|^Library=.*|Library=$work/none.so|" \
        "$work/front1.ini"
    expect_check 1 "$bin/kandrilox-nox" --check --home "$work/front1" --settings "$work/front1.ini"
    [[ $(wc -l <"$work/check.err") == 3 ]] || fail "not one line per station problem: $(cat "$work/check.err")"
    grep -q "AllowedClients .* 127.0.0.1/40" "$work/check.err" || fail "no line for AllowedClients"
    grep -q "Cannot load the encoder library $work/none.so" "$work/check.err" || fail "no line for the library"
    grep -qi "fingerprint" "$work/check.err" || fail "no line for the fingerprint"
    expect_check 1 "$bin/kandrilox-nox" --check --home "$work/front1"

    start_station_plain() {
        make_station plain
        start_station plain
    }
    start_station_plain
    expect_check 0 "$bin/pmslink" --check --encoder "1=127.0.0.1:${station_port[plain]}" --fias 127.0.0.1:1
    expect_check 1 "$bin/pmslink" --check --encoder "1=127.0.0.1:${station_port[plain]}" --encoder 2=127.0.0.1:1 \
        --rest 0.0.0.0:0 --hotel H --credentials "$work/none.credentials"
    [[ $(wc -l <"$work/check.err") == 3 ]] || fail "not one line per pmslink problem: $(cat "$work/check.err")"
    grep -q "encoder 2: the station at 127.0.0.1:1 cannot be reached" "$work/check.err" ||
        fail "no line for the unreachable station"
    echo "check: ok lines, one line per problem, exit codes 0, 1 and 2"
}

case "$scenario" in
reload-lockserver) reload_lockserver ;;
reload-station) reload_station ;;
backup) backup ;;
check) check ;;
*) fail "unknown scenario" ;;
esac
