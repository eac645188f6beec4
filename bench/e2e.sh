#!/usr/bin/env bash
# End-to-end load benchmark. Starts the whole system in a temporary folder on
# free loopback ports (lockserver on a SQLite file, kandrilox --headless with
# the virtual encoder), and in the same run:
#   - "frontdesk bench" against it with one desk, then with DESKS desks at once;
#   - the floor: bench_sql_direct, the same statements straight on a copy of
#     the same SQLite file plus the encoder library's own calls made directly;
#   - reads of a blank card against round trips to a minimal C echo server,
#     left to the scheduler and then with the same placement on the
#     processors for both (taskset).
# Then it prints the efficiency (floor / system) of a check-in + check-out
# cycle and the blank-read / echo ratio, kandrilox's start-up time and idle
# memory. Files go where TMPDIR says: on disk by default, TMPDIR=/dev/shm for
# tmpfs (no disk syncs). With POSTGRES_URL (an empty database it may fill) the
# one-desk run is repeated on a lockserver with that PostgreSQL database.
#
#   bench/e2e.sh [BUILD_DIR]          (default: build)
#   CYCLES=500 READS=500 DESKS=8 ECHOES=2000 bench/e2e.sh build
#   POSTGRES_URL=postgresql://user:password@127.0.0.1:5432/db bench/e2e.sh build
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
bin=$build/bin
cycles=${CYCLES:-200}
reads=${READS:-200}
desks=${DESKS:-8}
echoes=${ECHOES:-1000}
desk_cycles=$(((cycles + desks - 1) / desks * 2))
for program in "$bin/lockserver" "$bin/kandrilox" "$bin/frontdesk" "$bin/hotellock-card" \
    "$build/bench/bench_sql_direct" "$build/bench/echo_server"; do
    [[ -x $program ]] || { echo "e2e.sh: $program is missing; build the project first" >&2; exit 1; }
done

source "$(dirname "$0")/system.sh"
echo "files in ${TMPDIR:-/tmp}; $cycles cycles, $reads reads, $desks desks"
rooms="101-$((100 + desks))" db_copy=$work/direct.db kandrilox_out=$work/kandrilox.out start_system "$bin"

"$build/bench/echo_server" 2>"$work/echo.err" &
pids+=($!)
echo_pid=${pids[-1]}
echo_port=$(wait_port "$work/echo.err" "$echo_pid")

# The floor's own card on the encoder library, in the same folder.
cat >"$work/direct.ini" <<INI
[Encoder]
CardFile=$work/direct-card.bin
INI
"$bin/hotellock-card" --ini "$work/direct.ini" place --serial 0BE0C0DE >/dev/null

sleep 1
idle_rss=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$kandrilox/status")
echo "kandrilox --headless: listening ${startup_ms} ms after start (polled every 2 ms), idle RSS ${idle_rss} MB"
echo

echo "== a blank-card read against an echo server's round trip: frontdesk bench --blank-reads $echoes, --echo $echoes"
"$bin/frontdesk" --port "$port" bench --cycles 0 --reads 0 --blank-reads "$echoes" | tee "$work/blank.txt"
"$bin/frontdesk" --port "$echo_port" bench --echo "$echoes" | tee "$work/echo.txt"
# Left to the scheduler, the two are not compared alike: a process woken on an
# idle processor of a virtual machine pays tens of microseconds for the wake,
# and which server lands on the client's processor decides the comparison.
# So they are compared again with the same placement for both: the client and
# the servers on one processor, then (with two or more) the servers on
# another; the headline is the larger ratio of the two.
all_cpus=0-$(($(nproc) - 1))
placements=("0 0")
(($(nproc) < 2)) || placements+=("0 1")
for placement in "${placements[@]}"; do
    read -r client server <<<"$placement"
    taskset -pc "$server" "$kandrilox" >/dev/null
    taskset -pc "$server" "$echo_pid" >/dev/null
    taskset -c "$client" "$bin/frontdesk" --port "$port" bench --cycles 0 --reads 0 --blank-reads "$echoes" \
        >"$work/blank.$client$server.txt"
    taskset -c "$client" "$bin/frontdesk" --port "$echo_port" bench --echo "$echoes" >"$work/echo.$client$server.txt"
done
taskset -pc "$all_cpus" "$kandrilox" >/dev/null
echo
echo "== through kandrilox and lockserver, 1 desk: frontdesk bench --cycles $cycles --reads $reads"
"$bin/frontdesk" --port "$port" bench --cycles "$cycles" --reads "$reads" | tee "$work/system.txt"
echo
echo "== $desks desks at once: frontdesk bench --desks $desks --cycles $desk_cycles --reads 0"
"$bin/frontdesk" --port "$port" bench --desks "$desks" --cycles "$desk_cycles" --reads 0 | tee "$work/desks.txt"
echo
if [[ -n ${POSTGRES_URL:-} ]]; then
    "$bin/lockserver" --database "$POSTGRES_URL" rooms add 101 >/dev/null
    "$bin/lockserver" --listen 127.0.0.1:0 --database "$POSTGRES_URL" 2>"$work/pg-lockserver.err" &
    pids+=($!)
    pg_lock_port=$(wait_port "$work/pg-lockserver.err" "${pids[-1]}")
    pg_home=$work/pg-home
    mkdir -p "$pg_home"
    cp -r "$bin/Db" "$pg_home/"
    sed "s/^RmtPort=.*/RmtPort=$pg_lock_port/" "$home/Kandrilox.ini" >"$pg_home/Kandrilox.ini"
    "$bin/kandrilox" --headless --home "$pg_home" --port 0 >"$work/pg-kandrilox.out" 2>"$work/pg-kandrilox.err" &
    pids+=($!)
    pg_port=$(wait_port "$work/pg-kandrilox.err" "${pids[-1]}")
    echo "== the same on PostgreSQL, 1 desk: frontdesk bench --cycles $cycles --reads $reads"
    "$bin/frontdesk" --port "$pg_port" bench --cycles "$cycles" --reads "$reads" | tee "$work/pg.txt"
    echo
fi
echo "== the floor, SQL on a copy of the file and the encoder calls: bench_sql_direct"
"$build/bench/bench_sql_direct" --database "$work/direct.db" --encoder "$bin/libhotellock.so" \
    --ini "$work/direct.ini" --cycles "$cycles" --reads "$reads" | tee "$work/direct.txt"
echo

# Columns of a line: name count "requests" rate "req/s" "p50" p50 "ms" "p99" p99 "ms".
field() { awk -v op="$2" -v col="$3" '$1 == op { print $col }' "$1"; }
# Mean latency in ms from a line's rate (its rate is requests over their summed latencies).
mean() { awk -v rate="$(field "$1" "$2" 4)" 'BEGIN { if (rate > 0) printf "%.3f", 1000 / rate }'; }
# The machine may be shared: the medians are the steadier measure, the means
# take in every outlier.
echo "== efficiency: floor / system, per operation the median (p50) and the mean latency"
for op in checkin checkout read; do
    printf '%-9s system p50 %s ms mean %s ms  floor p50 %s ms mean %s ms\n' "$op" \
        "$(field "$work/system.txt" "$op" 7)" "$(mean "$work/system.txt" "$op")" \
        "$(field "$work/direct.txt" "$op" 7)" "$(mean "$work/direct.txt" "$op")"
done
awk -v si="$(field "$work/system.txt" checkin 7)" -v so="$(field "$work/system.txt" checkout 7)" \
    -v di="$(field "$work/direct.txt" checkin 7)" -v do_="$(field "$work/direct.txt" checkout 7)" \
    -v msi="$(mean "$work/system.txt" checkin)" -v mso="$(mean "$work/system.txt" checkout)" \
    -v mdi="$(mean "$work/direct.txt" checkin)" -v mdo="$(mean "$work/direct.txt" checkout)" \
    'BEGIN { printf "cycle     system p50 %.3f ms  floor p50 %.3f ms  efficiency %.2f (of the means: %.2f)\n", si + so, di + do_, (di + do_) / (si + so), (mdi + mdo) / (msi + mso) }'
awk -v b="$(field "$work/blank.txt" blankread 7)" -v e="$(field "$work/echo.txt" echo 7)" \
    -v bm="$(mean "$work/blank.txt" blankread)" -v em="$(mean "$work/echo.txt" echo)" \
    'BEGIN { printf "blank read p50 %.3f ms, echo p50 %.3f ms: %.1fx (mean %.1fx), placed by the scheduler\n", b, e, b / e, bm / em }'
worst=0
for placement in "${placements[@]}"; do
    read -r client server <<<"$placement"
    b=$(field "$work/blank.$client$server.txt" blankread 7)
    e=$(field "$work/echo.$client$server.txt" echo 7)
    ratio=$(awk -v b="$b" -v e="$e" 'BEGIN { printf "%.1f", b / e }')
    where="on one processor"
    [[ $client == "$server" ]] || where="servers on another processor than the client"
    echo "blank read p50 $b ms, echo p50 $e ms: ${ratio}x, $where"
    worst=$(awk -v a="$worst" -v r="$ratio" 'BEGIN { print (r > a ? r : a) }')
done
echo "blank read / echo, same placement for both: ${worst}x at most"
if [[ -n ${POSTGRES_URL:-} ]]; then
    awk -v pg="$(field "$work/pg.txt" all 4)" -v lite="$(field "$work/system.txt" all 4)" \
        'BEGIN { printf "PostgreSQL rate %.1f req/s against SQLite %.1f req/s: %.2fx\n", pg, lite, pg / lite }'
fi
