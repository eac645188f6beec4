#!/usr/bin/env bash
# What a synchronous standby costs a check-in. For each shape, a fresh
# PostgreSQL primary on this machine (scripts/test-postgres-standby.sh, with
# FSYNC=on: the servers sync to the disk, as in a hotel), lockserver on it with
# every host in its URL, kandrilox --headless with the virtual encoder, and
# "frontdesk bench" with one desk and then with DESKS desks at once:
#   none   the primary alone
#   async  with a hot standby it does not wait for
#   sync   with a synchronous standby (synchronous_commit=on,
#          synchronous_standby_names): a commit waits for the standby's disk
# It prints the check-ins per second and their latency side by side: with one
# desk, one check-in after another (1 / mean latency); with several, half of
# all requests a second (as many check-outs as check-ins go with them).
#
#   bench/ha.sh [BUILD_DIR]        (default: build)
#   CYCLES=300 DESKS=4 bench/ha.sh build
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
bin=$build/bin
root=$(cd "$(dirname "$0")/.." && pwd)
cycles=${CYCLES:-200}
desks=${DESKS:-4}
for program in "$bin/lockserver" "$bin/kandrilox" "$bin/frontdesk" "$bin/hotellock-card"; do
    [[ -x $program ]] || { echo "ha.sh: $program is missing; build the project first" >&2; exit 1; }
done

# The check-in line of "frontdesk bench": "checkin N requests  R req/s  p50 A ms  p99 B ms".
checkins() { sed -n 's/^ *checkin *\([0-9]*\) requests *\([0-9.]*\) req\/s *p50 *\([0-9.]*\) ms *p99 *\([0-9.]*\) ms.*/\2 \3 \4/p' "$1"; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for shape in none async sync; do
    pg=$(mktemp -u "${TMPDIR:-/tmp}/kx-ha-bench.XXXXXX")
    started=$(FSYNC=on "$root/scripts/test-postgres-standby.sh" start "$pg" "$shape")
    url=$(sed -n 's/^KANDRILOX_HA_URL=//p' <<<"$started")
    (
        database_url=$url
        rooms="101-$((100 + desks))"
        source "$root/bench/system.sh"
        trap '"$root/scripts/test-postgres-standby.sh" stop "$pg"; cleanup' EXIT
        start_system "$bin"
        "$bin/frontdesk" --port "$port" bench --cycles 20 --reads 0 >/dev/null # warm up
        "$bin/frontdesk" --port "$port" bench --cycles "$cycles" --reads 0 >"$work/one.txt"
        "$bin/frontdesk" --port "$port" bench --cycles "$cycles" --reads 0 --desks "$desks" >"$work/many.txt"
        total=$(sed -n 's/^total .* \([0-9.]*\) req\/s$/\1/p' "$work/many.txt")
        echo "$shape $(checkins "$work/one.txt") $(awk -v t="$total" 'BEGIN { printf "%.1f", t / 2 }') $(checkins "$work/many.txt")" >>"$results"
    )
done

echo "check-ins on PostgreSQL 15 (FSYNC=on), $cycles check-in/check-out cycles; one desk, then $desks desks at once"
printf '%-34s %12s %10s %10s   %12s %10s\n' "shape" "1 desk /s" "p50 ms" "p99 ms" "$desks desks /s" "p99 ms"
while read -r shape r1 p50 p99 rn _ _ p99n; do
    case $shape in
    none) name="primary alone" ;;
    async) name="primary + asynchronous standby" ;;
    sync) name="primary + synchronous standby" ;;
    esac
    printf '%-34s %12s %10s %10s   %12s %10s\n' "$name" "$r1" "$p50" "$p99" "$rn" "$p99n"
done <"$results"
