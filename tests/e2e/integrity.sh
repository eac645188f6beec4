#!/usr/bin/env bash
# The lock database holding together under races and crashes, with the real
# programs on loopback: lockserver, kandrilox --headless stations with the
# virtual encoder, frontdesk and hotellock-card. Every scenario is a bounded
# loop; it prints its counts and fails when one that must be zero is not.
#
#   integrity.sh BIN_DIR race sqlite|postgresql   two stations check the same free room in at once
#   integrity.sh BIN_DIR race-duplicate           a duplicate key on one station while another
#                                                 checks the room out
#   integrity.sh BIN_DIR kill-lockserver          lockserver killed during check-ins and check-outs
#   integrity.sh BIN_DIR kill-station             kandrilox killed during check-ins and check-outs
#   integrity.sh BIN_DIR full-disk                a check-in on a full disk (root: a small tmpfs;
#                                                 otherwise a read-only database file)
#   integrity.sh BIN_DIR failover-lockserver      two lockservers on one PostgreSQL, two stations
#                                                 listing both: the one in use killed during
#                                                 check-ins and check-outs
#   integrity.sh BIN_DIR readonly-postgresql      lockserver whose database server stops taking
#                                                 changes while it serves, and takes them again
#   integrity.sh BIN_DIR failover-postgresql      lockserver on a PostgreSQL primary and its
#                                                 synchronous standby: the primary killed while a
#                                                 check-in commits, the standby promoted
# ROUNDS (race, default 30; failover, default 12) and KILLS (check-in/check-out pairs, default 16; up to twice as many
# until a kill lands in the middle of an operation) bound the loops.
# KEYS_TLS=1: lockserver asks for a station key and serves TLS, and every
# station has the key and the certificate's fingerprint.
# Exit codes: 0 passed, 1 failed, 77 skipped.
set -euo pipefail

bin=$(cd "$1" && pwd)
# Reads a card journal with the journal's own code (tests/e2e/journalids.cpp).
JOURNAL_IDS=${JOURNAL_IDS:-$bin/../tests/journal-ids}
scenario=$2
backend=${3:-sqlite}
rounds=${ROUNDS:-30}
kills=${KILLS:-16}

work=$(mktemp -d "${TMPDIR:-/tmp}/kx-integrity.XXXXXX")
pids=()
pg_database=
mounted=
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [[ -n $pg_database ]]; then
        psql_admin -c "DROP DATABASE IF EXISTS $pg_database WITH (FORCE)" >/dev/null 2>&1 || true
    fi
    if [[ -n $mounted ]]; then umount "$mounted" 2>/dev/null || true; fi
    [[ -n ${KEEP_WORK:-} ]] && echo "integrity.sh: kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "integrity.sh: $*" >&2; exit 1; }
skip() { echo "integrity.sh: skipped: $*"; exit 77; }

# Waits for "listening on ADDR:PORT" in log and prints the port.
wait_port() {
    local log=$1 pid=$2
    for _ in $(seq 1 400); do
        if grep -q '^listening on ' "$log" 2>/dev/null; then
            sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$log" | head -n1
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.025
    done
    cat "$log" >&2
    fail "no listening line in $log"
}

# A random pause of 0 to $1 milliseconds.
pause() { sleep "$(awk -v max="$1" -v r="$RANDOM" 'BEGIN { printf "%.3f", (r % (max + 1)) / 1000 }')"; }

psql_admin() { psql "$KANDRILOX_TEST_POSTGRES_URL" -v ON_ERROR_STOP=1 -q "$@"; }

# How long frontdesk waits for an answer: long enough for a loaded machine, as a
# late answer would be counted as none; a request a kill left unanswered costs it.
desk_timeout=${DESK_TIMEOUT_MS:-10000}
[[ $scenario != kill-* && $scenario != failover-* ]] || desk_timeout=${DESK_TIMEOUT_MS:-3000}
# How long the virtual encoder takes to write a card: a failover lands in a
# check-in's card write more often when it takes longer.
write_time=30
[[ $scenario != failover-* ]] || write_time=150
[[ $scenario != full-disk ]] || desk_timeout=${DESK_TIMEOUT_MS:-3000}

# With KEYS_TLS=1, lockserver's key and TLS options and the stations' [Store] section.
security=()
store_settings=
key_name=integrity
if [[ ${KEYS_TLS:-0} == 1 ]]; then
    (umask 077 && "$bin/lockserver" station-key "$key_name" >"$work/stations.keys")
    fingerprint=$("$bin/lockserver" tls-keygen "$work/tls" | sed -n 's/^fingerprint //p')
    [[ -n $fingerprint ]] || fail "tls-keygen printed no fingerprint"
    security=(--key-file "$work/stations.keys" --tls-cert "$work/tls/lockserver.crt" --tls-key "$work/tls/lockserver.key")
    store_settings=$(printf '[Store]\nKeyFile=%s\nTls=1\nTlsFingerprint=%s' "$work/stations.keys" "$fingerprint")
fi
# Fails unless KEYS_TLS is off or lockserver served a station that proved its key.
check_keys_used() {
    [[ ${KEYS_TLS:-0} != 1 ]] || grep -qh "station $key_name connected from" "$work"/lockserver.*.err ||
        fail "no station proved its key to lockserver"
}

db_url=
lock_pid=
lock_port=0
lock_starts=0
start_lockserver() {
    lock_starts=$((lock_starts + 1))
    local log=$work/lockserver.$lock_starts.err
    "$bin/lockserver" --listen "127.0.0.1:$lock_port" --database "$db_url" "${security[@]}" 2>"$log" &
    lock_pid=$!
    pids+=("$lock_pid")
    lock_port=$(wait_port "$log" "$lock_pid")
}
kill_lockserver() { kill -9 "$lock_pid" 2>/dev/null || true; wait "$lock_pid" 2>/dev/null || true; }

use_backend() {
    if [[ $1 == postgresql ]]; then
        [[ -n ${KANDRILOX_TEST_POSTGRES_URL:-} ]] ||
            skip "KANDRILOX_TEST_POSTGRES_URL is not set (scripts/test-postgres.sh start gives one)"
        command -v psql >/dev/null || skip "psql is not installed"
        pg_database=kandrilox_integrity_$$
        psql_admin -c "DROP DATABASE IF EXISTS $pg_database" -c "CREATE DATABASE $pg_database" >/dev/null
        db_url=${KANDRILOX_TEST_POSTGRES_URL%/*}/$pg_database
    else
        db_url=sqlite:${2:-$work/lock.db}
    fi
}

# Stations: one program folder each, with its own card slot.
declare -A station_pid station_port station_starts
# make_station NAME [SERVERIP]: ServerIp, 127.0.0.1 (on RmtPort, the lockserver's) unless given.
make_station() {
    local home=$work/$1
    mkdir -p "$home"
    cp -r "$bin/Db" "$home/"
    cat >"$home/Kandrilox.ini" <<INI
[SystemInfo]
ServerIp=${2:-127.0.0.1}
RmtPort=$lock_port
[Config]
M1CommonDataSector=0
[Encoder]
Library=$bin/libhotellock.so
CardFile=$home/card.bin
; a write takes as long as on a real encoder, so that kills land in it
WriteTimeMs=${WRITE_TIME_MS:-$write_time}
$store_settings
INI
    station_starts[$1]=0
}
# start_station NAME [OPTION...]
start_station() {
    local home=$work/$1
    station_starts[$1]=$((station_starts[$1] + 1))
    local log=$home/kandrilox.${station_starts[$1]}.err
    "$bin/kandrilox" --headless --home "$home" --port 0 "${@:2}" >>"$home/kandrilox.out" 2>"$log" &
    station_pid[$1]=$!
    pids+=("${station_pid[$1]}")
    station_port[$1]=$(wait_port "$log" "${station_pid[$1]}")
}
kill_station() {
    kill -9 "${station_pid[$1]}" 2>/dev/null || true
    wait "${station_pid[$1]}" 2>/dev/null || true
}
# Everything the station reported on standard error, over all its runs.
station_reports() { cat "$work/$1"/kandrilox.*.err; }
# The ids of the entries in the station's card journal, one a line, read by
# the journal's own code ($JOURNAL_IDS, tests/e2e/journalids.cpp).
journal_ids() { "${JOURNAL_IDS:?the journal-ids tool (JOURNAL_IDS) is needed}" "$work/$1/CardJournal.dat"; }
# Waits until the station's journal is empty (its start-up mended or reported it).
wait_journal() {
    for _ in $(seq 1 200); do
        [[ -z $(journal_ids "$1") ]] && return 0
        sleep 0.025
    done
}

place_card() { "$bin/hotellock-card" --ini "$work/$1/Kandrilox.ini" place --serial "$2" >/dev/null; }
# The room the card on the station's encoder opens (0 for a blank card, none without a card).
card_room() {
    "$bin/hotellock-card" --ini "$work/$1/Kandrilox.ini" show --json |
        sed -n 's/.*"room":\(-\{0,1\}[0-9]*\).*/\1/p' | grep . || echo none
}
# frontdesk against a station; writes what it printed to the file $2.
desk() {
    local name=$1 out=$2
    shift 2
    "$bin/frontdesk" --port "${station_port[$name]}" --timeout "$desk_timeout" "$@" >"$out" 2>&1 || true
}
checkin() { desk "$1" "$2" checkin "$3" Li "2024-05-20 14:00:00" "2024-05-22 12:00:00"; }
# The result code in a frontdesk output, or "none" when no reply came.
reply() { sed -n 's/^result \([0-9]*\).*/\1/p' "$1" | grep . || echo none; }

records() { "$bin/lockserver" --database "$db_url" records; }
count_stays() { grep -c "^stay .* Room=$2 " "$1" || true; }
count_open_stays() { grep "^stay .* Room=$2 " "$1" | grep -c "enOverride=0" || true; }
count_cards() { grep -c "^card .* Room=$2 " "$1" || true; }

# lockserver on backend $1 with a room for every round, and stations a and b on it.
start_two_stations() {
    use_backend "$1"
    "$bin/lockserver" --database "$db_url" rooms add "101-$((100 + rounds))" >/dev/null
    start_lockserver
    make_station a
    make_station b
    start_station a
    start_station b
}

race() {
    start_two_stations "$backend"
    local single=0 double=0 touched=0 other=0
    for i in $(seq 1 "$rounds"); do
        local room=$((100 + i))
        place_card a "$(printf 'A%07X' "$i")"
        place_card b "$(printf 'B%07X' "$i")"
        checkin a "$work/a.$i" "$room" &
        local first=$!
        checkin b "$work/b.$i" "$room" &
        wait "$first" $!
        local ra rb
        ra=$(reply "$work/a.$i")
        rb=$(reply "$work/b.$i")
        if [[ $ra == 0 && $rb == 0 ]]; then
            double=$((double + 1))
        elif [[ "$ra $rb" == "0 17" || "$ra $rb" == "17 0" ]]; then
            single=$((single + 1))
            local loser=a
            [[ $ra == 17 ]] || loser=b
            [[ $(card_room "$loser") == 0 ]] || touched=$((touched + 1))
        else
            other=$((other + 1))
            echo "round $i: replies '$ra' and '$rb'" >&2
        fi
    done
    records >"$work/records"
    local stays_wrong=0
    for i in $(seq 1 "$rounds"); do
        local room=$((100 + i))
        [[ $(count_open_stays "$work/records" "$room") == 1 && $(count_cards "$work/records" "$room") == 1 ]] ||
            stays_wrong=$((stays_wrong + 1))
    done
    echo "race ($backend${security:+, station keys and TLS}): $rounds rounds of two stations checking one free room in at once:" \
        "$single answered once 0 and once 17; double check-ins $double; loser's card touched $touched;" \
        "other replies $other; rooms without exactly one open stay and one card record $stays_wrong"
    [[ $single == "$rounds" && $double == 0 && $touched == 0 && $stays_wrong == 0 ]] || fail "race ($backend) failed"
    check_keys_used
}

# A duplicate key of a room on station a while station b checks the room out,
# at random moments of each other: once both are answered, no card of the room
# may still be valid, and a duplicate that came too late leaves no card behind.
race_duplicate() {
    start_two_stations sqlite
    local made=0 refused=0 other=0 valid_left=0 card_left=0 withdrawn=0
    local refused_rounds=()
    for i in $(seq 1 "$rounds"); do
        local room=$((100 + i))
        place_card a "$(printf 'A%07X' "$i")"
        checkin a "$work/in.$i" "$room"
        [[ $(reply "$work/in.$i") == 0 ]] || fail "round $i: the check-in failed: $(cat "$work/in.$i")"
        place_card a "$(printf 'D%07X' "$i")"
        place_card b "$(printf 'B%07X' "$i")"
        desk a "$work/dup.$i" duplicate "$room" &
        local dup=$!
        pause "${RACE_WINDOW_MS:-30}"
        desk b "$work/out.$i" checkout "$room"
        wait "$dup"
        local rd rout
        rd=$(reply "$work/dup.$i")
        rout=$(reply "$work/out.$i")
        case "$rd $rout" in
        "0 0") made=$((made + 1)) ;;
        "19 0")
            refused=$((refused + 1))
            refused_rounds+=("$i")
            [[ $(card_room a) == 0 ]] || { card_left=$((card_left + 1)); echo "round $i: refused duplicate left its card" >&2; }
            ;;
        *) other=$((other + 1)); echo "round $i: duplicate reply '$rd', check-out reply '$rout'" >&2 ;;
        esac
    done
    records >"$work/records"
    for i in $(seq 1 "$rounds"); do
        local room=$((100 + i)) valid
        valid=$(grep "^card .* Room=$room " "$work/records" | grep -c " cardstatus=0" || true)
        [[ $valid == 0 ]] || { valid_left=$((valid_left + 1)); echo "room $room: $valid card(s) still valid after its check-out" >&2; }
    done
    # A refused duplicate whose card record is there was made, then withdrawn.
    for i in "${refused_rounds[@]}"; do
        ! grep -q "^card .*Rom=\"\{0,1\}$(printf 'D%07X' "$i")" "$work/records" || withdrawn=$((withdrawn + 1))
    done
    echo "race-duplicate: $rounds rounds of a duplicate key against a check-out of its room:" \
        "duplicates made before the check-out $made, refused after it $refused (made and withdrawn $withdrawn)," \
        "other replies $other;" \
        "rooms with a valid card after their check-out $valid_left; refused duplicates that left their card $card_left"
    [[ $other == 0 && $valid_left == 0 && $card_left == 0 ]] || fail "race-duplicate failed"
    ((withdrawn > 0)) || fail "race-duplicate: no duplicate was made and taken back (RACE_WINDOW_MS)"
}

# Runs KILLS check-in/check-out pairs on station s, each operation with a kill
# of the program named by $1 at a random moment, then counts what the kills left.
# A kill that lands in the middle of an operation leaves its journal entry.
# Until one did, the loop goes on, up to twice KILLS pairs; the run fails when
# none did, as it then proved nothing.
kill_loop() {
    local victim=$1 most=$((2 * kills))
    use_backend sqlite
    "$bin/lockserver" --database "$db_url" rooms add "101-$((101 + most))" >/dev/null
    start_lockserver
    make_station s
    start_station s
    : >"$work/interrupted"
    for ((i = 1; i <= most; i++)); do
        if ((i > kills)); then
            [[ ! -s $work/interrupted ]] || break
        fi
        local room=$((100 + i))
        place_card s "$(printf 'C0DE%04X' "$i")"
        for op in in out; do
            if [[ $op == in ]]; then
                checkin s "$work/in.$i" "$room" &
            else
                desk s "$work/out.$i" checkout "$room" &
            fi
            local desk_pid=$!
            pause "${KILL_WINDOW_MS:-40}"
            if [[ $victim == lockserver ]]; then kill_lockserver; else kill_station s; fi
            wait "$desk_pid"
            journal_ids s >>"$work/interrupted"
            card_room s >"$work/card-$op.$i"
            if [[ $victim == lockserver ]]; then start_lockserver; else start_station s; fi
        done
    done
    kills=$((i - 1))
    # One more request, so that what the last kill left is settled too.
    place_card s C0DEFFFF
    desk_timeout=10000 checkin s "$work/last" "$((101 + kills))"
    [[ $victim == lockserver ]] || wait_journal s
    records >"$work/records"
    station_reports s >"$work/reports"

    local ok=0 success_without_records=0 records_without_reply=0 half=0 double=0 unreported=0 mended=0
    local checkout_not_done=0
    for i in $(seq 1 "$kills"); do
        local room=$((100 + i))
        local rin rout stays open cards told_in told_out
        rin=$(reply "$work/in.$i")
        rout=$(reply "$work/out.$i")
        stays=$(count_stays "$work/records" "$room")
        open=$(count_open_stays "$work/records" "$room")
        cards=$(count_cards "$work/records" "$room")
        told_in=$(grep -c "check in of room $room," "$work/reports" || true)
        told_out=$(grep -c "check out of room $room," "$work/reports" || true)
        [[ $told_in == 0 ]] || mended=$((mended + 1))
        local bad=0
        [[ $stays == "$cards" ]] || { half=$((half + 1)); bad=1; }
        [[ $stays -le 1 ]] || { double=$((double + 1)); bad=1; }
        if [[ $rin == 0 && $stays != 1 ]]; then success_without_records=$((success_without_records + 1)); bad=1; fi
        if [[ $rin != 0 && $stays == 1 && $told_in == 0 ]]; then records_without_reply=$((records_without_reply + 1)); bad=1; fi
        # A card written for the room with no records of it, and nobody told.
        if [[ $(cat "$work/card-in.$i") == "$room" && $stays == 0 && $told_in == 0 ]]; then
            unreported=$((unreported + 1)); bad=1
        fi
        # Records closed while the card still opens the room, and nobody told.
        if [[ $stays == 1 && $open == 0 && $(cat "$work/card-out.$i") == "$room" && $told_out == 0 ]]; then
            unreported=$((unreported + 1)); bad=1
        fi
        if [[ $rout == 0 && ($open != 0 || $(cat "$work/card-out.$i") == "$room") ]]; then
            checkout_not_done=$((checkout_not_done + 1)); bad=1
        fi
        if [[ $bad == 0 ]]; then ok=$((ok + 1)); else
            echo "room $room: check-in reply $rin, check-out reply $rout, stays $stays (open $open), card records $cards," \
                "card after check-in $(cat "$work/card-in.$i"), after check-out $(cat "$work/card-out.$i")," \
                "reports $told_in/$told_out" >&2
        fi
    done
    local interrupted told
    interrupted=$(sort -u "$work/interrupted" | wc -l)
    told=$({ grep -o 'Interrupted [a-z -]* of room [0-9]*' "$work/reports" || true; } | sort -u | wc -l)
    echo "kill $victim${security:+ (station keys and TLS)}: $((2 * kills)) kills in $kills check-ins and $kills check-outs: rooms consistent $ok/$kills," \
        "operations interrupted with a journal entry $interrupted, operations reported by the journal $told;" \
        "check-ins reported and settled by the journal $mended; successes without records $success_without_records;" \
        "records without a reply $records_without_reply; half-recorded check-ins $half; double stays $double;" \
        "cards left unreported $unreported; check-outs answered 0 but not done $checkout_not_done"
    [[ $ok == "$kills" ]] || fail "kill $victim failed"
    ((interrupted > 0)) || fail "kill $victim: no kill landed in the middle of an operation (KILL_WINDOW_MS)"
    check_keys_used
}

# A check-in while the database cannot store anything: it must fail before
# the card is written.
full_disk() {
    local dbdir=$work/db how
    mkdir -p "$dbdir"
    if [[ $(id -u) != 0 ]]; then
        how="a read-only database file (not root: no tmpfs)"
    elif mount -t tmpfs -o size=2m kx-full-disk "$dbdir" 2>/dev/null; then
        mounted=$dbdir
        how="a 2 MiB tmpfs filled up"
    else
        skip "root, but no tmpfs can be mounted here, and a read-only file does not stop root"
    fi
    use_backend sqlite "$dbdir/lock.db"
    "$bin/lockserver" --database "$db_url" rooms add 101-102 >/dev/null
    start_lockserver
    make_station s
    start_station s
    place_card s C0DE0001
    checkin s "$work/first" 101
    [[ $(reply "$work/first") == 0 ]] || fail "the check-in before the disk filled up failed: $(cat "$work/first")"
    if [[ -n $mounted ]]; then
        # Fill the disk, and let the write-ahead log start afresh so that no
        # space is left in it either.
        dd if=/dev/zero of="$dbdir/filler" bs=64k 2>/dev/null || true
        sync
    else
        kill_lockserver
        chmod a-w "$dbdir/lock.db" "$dbdir"
        start_lockserver
    fi
    place_card s C0DE0002
    checkin s "$work/full" 102
    local r card
    r=$(reply "$work/full")
    card=$(card_room s)
    if [[ -z $mounted ]]; then chmod u+w "$dbdir" "$dbdir/lock.db"; else rm -f "$dbdir/filler"; fi
    records >"$work/records"
    echo "full disk ($how): check-in reply '$r', card room after it '$card'," \
        "stays of the room $(count_stays "$work/records" 102), card records $(count_cards "$work/records" 102)"
    [[ $r != 0 && $card == 0 && $(count_stays "$work/records" 102) == 0 ]] || fail "full disk failed"
    grep -q . "$work/s"/kandrilox.*.err || fail "the station reported nothing"
}


# --- Failover: the stations' list of lockservers, and lockserver following a
# PostgreSQL failover. A stream of rounds runs on stations a and b; each
# round's check-in and check-out leave files named by station and round:
# in.X.I, out.X.I (frontdesk's output), card-in.X.I, card-out.X.I (the room
# the card on X's encoder opens afterwards), and a line "START END OP X I ROOM
# REPLY" (milliseconds) in $work/ops.

now_ms() { date +%s%3N; }
serial_of() { printf '%s%07X' "${1^^}" "$2"; }
# Runs one operation of station $1 in round $2 on room $3: in or out.
operation() {
    local x=$1 i=$2 room=$3 op=$4 start
    start=$(now_ms)
    if [[ $op == in ]]; then
        place_card "$x" "$(serial_of "$x" "$i")"
        checkin "$x" "$work/in.$x.$i" "$room"
    else
        desk "$x" "$work/out.$x.$i" checkout "$room"
    fi
    card_room "$x" >"$work/card-$op.$x.$i"
    echo "$start $(now_ms) $op $x $i $room $(reply "$work/$op.$x.$i")" >>"$work/ops"
}
# The lockserver a station's /healthz names (HOST:PORT), or nothing.
lockserver_in_use() {
    curl -s --max-time 2 "http://127.0.0.1:${station_metrics[$1]}/healthz" | sed -n 's/^lockserver //p'
}
declare -A station_metrics
start_station_with_metrics() {
    start_station "$1" --metrics 0
    station_metrics[$1]=$(sed -n 's/^metrics on .*:\([0-9]*\)$/\1/p' "$work/$1/kandrilox.${station_starts[$1]}.err" | head -n1)
}
# The first reply 0 of station $1 (any station: -) to an operation begun at
# $2 ms or later: when it came, or nothing.
first_success_after() {
    awk -v x="$1" -v t="$2" '($4 == x || x == "-") && $7 == "0" && $1 >= t { print $2 }' "$work/ops" | sort -n | head -n1
}
# One more request on each station (a check-in of room 1001, 1002, ...), so
# that what its journal holds is settled, then the records as the database has them.
settle_and_read() {
    local x room=1000
    for x in "$@"; do
        room=$((room + 1))
        place_card "$x" "$(serial_of "$x" 255)"
        desk_timeout=10000 checkin "$x" "$work/last.$x" "$room"
    done
    records >"$work/records"
    for x in "$@"; do station_reports "$x" >"$work/reports.$x"; done
}
# Judges every operation in $work/ops against the records and the reports:
# each check-in answered 0 has its stay and card record, and no card has two
# stays; a check-out answered 0 left no open stay and no card opening the room;
# no room was answered 0 for two stations at once; no room has two open stays;
# records whose check-in was not answered 0, and cards written without
# records, were reported by the station's journal. Prints the counts; fails
# when one is wrong.
judge_operations() {
    local what=$1 bad=0 ok=0 successes=0 without_records=0 twice=0 not_closed=0 both=0 unreported=0 told=0
    while read -r _ _ op x i room r; do
        local serial stays cards told_here
        serial=$(serial_of "$x" "$i")
        stays=$(grep -c "^stay .* Room=$room Rom=\"$serial\"" "$work/records" || true)
        cards=$(grep -c "^card .*Rom=\"$serial\".* Room=$room " "$work/records" || true)
        told_here=$(grep -c "of room $room, card $serial:" "$work/reports.$x" || true)
        ((told_here == 0)) || told=$((told + 1))
        local wrong=
        if [[ $op == in ]]; then
            [[ $r != 0 ]] || successes=$((successes + 1))
            if [[ $r == 0 && ($stays != 1 || $cards != 1) ]]; then without_records=$((without_records + 1)); wrong=1; fi
            if ((stays > 1 || cards > 1)); then twice=$((twice + 1)); wrong=1; fi
            if [[ $r != 0 && $stays != 0 && $told_here == 0 ]]; then unreported=$((unreported + 1)); wrong=1; fi
            if [[ $(cat "$work/card-in.$x.$i") == "$room" && $stays == 0 && $told_here == 0 ]]; then
                unreported=$((unreported + 1)); wrong=1
            fi
        elif [[ $r == 0 ]]; then
            if [[ $(count_open_stays "$work/records" "$room") != 0 || $(cat "$work/card-out.$x.$i") == "$room" ]]; then
                not_closed=$((not_closed + 1)); wrong=1
            fi
        fi
        if [[ -n $wrong ]]; then
            bad=$((bad + 1))
            echo "$what: check-$op of room $room by station $x in round $i: reply $r, stays $stays, card records $cards, reports $told_here" >&2
        else
            ok=$((ok + 1))
        fi
    done <"$work/ops"
    # Two stations answered 0 for one room at once (a check-in after a
    # check-out answered 0 is a new stay).
    both=$(awk '$3 == "in" && $7 == "0" { n[$6]++ } $3 == "out" && $7 == "0" { n[$6] = 0 } n[$6] > 1 { print $6; n[$6] = 1 }' \
        <(sort -n "$work/ops") | wc -l)
    local open_twice
    open_twice=$(grep "^stay .*enOverride=0" "$work/records" | sed -n 's/.* Room=\([0-9]*\) .*/\1/p' | sort | uniq -d | wc -l)
    echo "$what: operations consistent $ok of $((ok + bad)); check-ins answered 0 $successes," \
        "of them without their records $without_records; cards with two stays $twice; check-outs answered 0 but" \
        "not done $not_closed; rooms answered 0 to two stations $both; rooms with two open stays $open_twice;" \
        "records or cards left unreported $unreported; operations the journal reported $told"
    [[ $bad == 0 && $both == 0 && $open_twice == 0 ]] || fail "$what failed"
    ((successes > 0)) || fail "$what: no check-in succeeded"
}

# Two lockservers on one PostgreSQL database, stations a and b listing both:
# the one in use is killed during a stream of check-ins and check-outs.
failover_lockserver() {
    use_backend postgresql
    rounds=${ROUNDS:-12}
    "$bin/lockserver" --database "$db_url" rooms add "101-$((100 + rounds))" "201-$((200 + rounds))" 1001-1002 >/dev/null
    start_lockserver
    local first=$lock_port first_pid=$lock_pid
    lock_port=0
    start_lockserver
    local second=$lock_port
    for x in a b; do
        make_station "$x" "127.0.0.1:$first,127.0.0.1:$second"
        start_station_with_metrics "$x"
    done
    for x in a b; do
        [[ $(lockserver_in_use "$x") == "127.0.0.1:$first" ]] || fail "station $x does not use the first lockserver listed"
    done
    : >"$work/ops"
    stream() {
        local x=$1 base=$2 i
        for ((i = 1; i <= rounds; i++)); do
            operation "$x" "$i" $((base + i)) in
            operation "$x" "$i" $((base + i)) out
        done
    }
    stream a 100 &
    local a=$!
    stream b 200 &
    local b=$!
    # A few rounds in, while station a writes a check-in's card (its journal
    # holds the check-in): the room was claimed through the lockserver in
    # use, and the records are still to go.
    while (($(wc -l <"$work/ops") < 6)); do sleep 0.02; done
    for _ in $(seq 1 400); do
        [[ $(awk '$4 == "a" { op = $3 } END { print op }' "$work/ops") != out || -z $(journal_ids a) ]] || break
    done
    local killed after
    after=$(wc -l <"$work/ops")
    killed=$(now_ms)
    kill -9 "$first_pid"
    echo "$killed" >"$work/killed"
    # Each station is on the other lockserver within 5 s, without a request.
    local moved=()
    for x in a b; do
        local at=
        for _ in $(seq 1 100); do
            [[ $(lockserver_in_use "$x") == "127.0.0.1:$second" ]] && { at=$(($(now_ms) - killed)); break; }
            sleep 0.05
        done
        moved+=("${at:-never}")
    done
    wait "$a" "$b"
    local went_on=()
    for x in a b; do
        local t
        t=$(first_success_after "$x" "$killed")
        went_on+=("${t:+$((t - killed))}")
    done
    settle_and_read a b
    echo "failover-lockserver: the lockserver in use killed after $after of $((4 * rounds)) operations;" \
        "stations a and b named the other lockserver after ${moved[0]} and ${moved[1]} ms, answered 0 again" \
        "through it after ${went_on[0]:-never} and ${went_on[1]:-never} ms"
    for v in "${moved[@]}"; do [[ $v != never && $v -le 5000 ]] || fail "a station did not go on with the other lockserver within 5 s"; done
    for v in "${went_on[@]}"; do [[ -n $v && $v -le 5000 ]] || fail "a station did not answer 0 through the other lockserver within 5 s"; done
    judge_operations failover-lockserver
}

# lockserver on a PostgreSQL primary and its synchronous standby (both hosts
# in its URL), stations a and b checking the same rooms in at once, the
# winner checking its room out. In one round the standby is held still, so
# that the winner's records wait in their commit for it; the primary is killed
# then, and the standby promoted, as a failover manager would. The next round
# checks that round's room in again: a room claimed across the failover.
failover_postgresql() {
    command -v psql >/dev/null || skip "psql is not installed"
    # Its own folder: the work folder is the test user's alone, and the
    # servers run as postgres when the test runs as root. (Global: the exit
    # trap stops them.)
    pg=$(mktemp -u "${TMPDIR:-/tmp}/kx-pg.XXXXXX")
    standby_script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/test-postgres-standby.sh
    [[ -x /usr/lib/postgresql/15/bin/pg_basebackup || -n ${PG_BIN:-} ]] || skip "no PostgreSQL server programs"
    stop_pair() { "$standby_script" stop "$pg" >/dev/null 2>&1 || true; }
    trap 'stop_pair; cleanup' EXIT
    local started
    started=$("$standby_script" start "$pg" sync) || fail "the primary and its standby did not start"
    local primary standby
    primary=$(sed -n 's/^PRIMARY_PORT=//p' <<<"$started")
    db_url=$(sed -n 's/^KANDRILOX_HA_URL=//p' <<<"$started")
    rounds=${ROUNDS:-12}
    local failover_round=${FAILOVER_ROUND:-4}
    "$bin/lockserver" --database "$db_url" rooms add "101-$((100 + rounds))" 1001-1002 >/dev/null
    start_lockserver
    for x in a b; do
        make_station "$x"
        start_station "$x"
    done
    : >"$work/ops"
    local promoted= i
    for ((i = 1; i <= rounds; i++)); do
        # The round after the failover checks the failover round's room in again.
        local room=$((100 + (i > failover_round ? i - 1 : i)))
        operation a "$i" "$room" in &
        local ca=$!
        operation b "$i" "$room" in &
        local cb=$!
        if ((i == failover_round)); then
            "$standby_script" pause-standby "$pg"
            # Until a commit waits for the standby (or both check-ins ended).
            for _ in $(seq 1 200); do
                [[ -z $(psql -h 127.0.0.1 -p "$primary" -U postgres -d postgres -qAt -c \
                    "SELECT 1 FROM pg_stat_activity WHERE wait_event = 'SyncRep'" 2>/dev/null) ]] || break
                kill -0 "$ca" 2>/dev/null || kill -0 "$cb" 2>/dev/null || break
                sleep 0.02
            done
            "$standby_script" kill-primary "$pg"
            "$standby_script" resume-standby "$pg"
            sleep 0.5
            "$standby_script" promote "$pg"
            promoted=$(now_ms)
        fi
        wait "$ca" "$cb"
        for x in a b; do
            if [[ $(reply "$work/in.$x.$i") == 0 ]]; then operation "$x" "$i" "$room" out; fi
        done
    done
    settle_and_read a b
    local back
    back=$(first_success_after - "$promoted")
    local interrupted again=never
    interrupted=$(awk -v r="$failover_round" '$5 == r && $7 == "none"' "$work/ops" | wc -l)
    [[ -z $back ]] || again="$((back - promoted)) ms"
    echo "failover-postgresql: primary killed while round $failover_round's check-in waited for its synchronous standby" \
        "($interrupted check-ins of that round unanswered), standby promoted; lockserver answered 0 again" \
        "$again after the promotion"
    [[ -n $back && $((back - promoted)) -le 10000 ]] || fail "lockserver did not serve again within 10 s of the promotion"
    ((interrupted > 0)) || fail "no check-in was in its commit when the primary was killed"
    grep -q "connected to the database again" "$work"/lockserver.*.err || fail "lockserver did not say it connected again"
    judge_operations failover-postgresql
}

# lockserver whose database server stops taking changes while it serves (the
# database set read-only and its connection cut, as when a standby answers in
# the primary's place): it says so once, refuses cleanly meanwhile, and serves
# again by itself once the server takes changes. Given in libpq's key=value
# form, with the one host and no target_session_attrs: lockserver itself finds
# the server read-only.
readonly_postgresql() {
    use_backend postgresql
    local port password user
    port=$(sed -n 's|.*@[^:/]*:\([0-9]*\)/.*|\1|p' <<<"$db_url")
    password=$(sed -n 's|^postgresql://[^:]*:\([^@]*\)@.*|\1|p' <<<"$db_url")
    user=$(sed -n 's|^postgresql://\([^:@]*\).*|\1|p' <<<"$db_url")
    db_url="host=127.0.0.1 port=$port dbname=$pg_database user=$user password='$password'"
    "$bin/lockserver" --database "$db_url" rooms add 101-103 >/dev/null
    start_lockserver
    make_station s
    start_station s
    place_card s C0DE0001
    checkin s "$work/first" 101
    [[ $(reply "$work/first") == 0 ]] || fail "the first check-in failed: $(cat "$work/first")"
    local log=$work/lockserver.1.err
    cut_connections() {
        psql_admin -c "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '$pg_database'" >/dev/null
    }
    psql_admin -c "ALTER DATABASE $pg_database SET default_transaction_read_only = on" >/dev/null
    cut_connections
    place_card s C0DE0002
    checkin s "$work/readonly" 102
    local card_then
    card_then=$(card_room s)
    local said=
    for _ in $(seq 1 100); do grep -q "takes no changes\|is read-only" "$log" && { said=1; break; }; sleep 0.05; done
    sleep 3 # several tries to connect again, each finding the server read-only
    local told
    told=$(grep -c "takes no changes\|is read-only" "$log" || true)
    psql_admin -c "ALTER DATABASE $pg_database RESET default_transaction_read_only" >/dev/null
    local back=
    for _ in $(seq 1 100); do grep -q "connected to the database again" "$log" && { back=1; break; }; sleep 0.05; done
    place_card s C0DE0003
    checkin s "$work/again" 103
    records >"$work/records"
    echo "read-only database server: check-in meanwhile '$(reply "$work/readonly")' (card room after it" \
        "$card_then), lockserver said so $told time(s), connected again by itself: ${back:-no}," \
        "check-in after it '$(reply "$work/again")'"
    [[ -n $said && $told == 1 ]] || fail "lockserver did not say once that the server takes no changes: $(cat "$log")"
    [[ $(reply "$work/readonly") != 0 && $card_then == 0 && $(count_stays "$work/records" 102) == 0 ]] ||
        fail "a check-in on a read-only server was not refused cleanly"
    [[ -n $back && $(reply "$work/again") == 0 ]] || fail "lockserver did not serve again: $(cat "$log")"
}

case $scenario in
failover-lockserver) failover_lockserver ;;
readonly-postgresql) readonly_postgresql ;;
failover-postgresql) failover_postgresql ;;
race) race ;;
race-duplicate) race_duplicate ;;
kill-lockserver) kill_loop lockserver ;;
kill-station) kill_loop station ;;
full-disk) full_disk ;;
*) fail "unknown scenario $scenario" ;;
esac
