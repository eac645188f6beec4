#!/usr/bin/env bash
# What pmslink's REST front adds to a key. Starts the whole system in a
# temporary folder on free loopback ports (lockserver on a SQLite file,
# kandrilox --headless with the virtual encoder and a blank card) and pmslink
# with its REST front over TLS (a certificate made for the run), then runs
# bench_rest: each cycle a REST New and Remove of room 101 over one kept-alive
# HTTPS connection, then the same check-in and check-out sent straight to the
# station on its own connection. Prints p50 and p99 of each and what the REST
# path adds at p50 (the budget: 1 ms per call). Files go where TMPDIR says.
#
#   bench/rest.sh [BUILD_DIR]          (default: build)
#   CYCLES=1000 bench/rest.sh build
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
bin=$build/bin
cycles=${CYCLES:-300}
for program in "$bin/lockserver" "$bin/kandrilox" "$bin/pmslink" "$bin/hotellock-card" "$build/bench/bench_rest"; do
    [[ -x $program ]] || { echo "rest.sh: $program is missing; build the project first" >&2; exit 1; }
done

source "$(dirname "$0")/system.sh"
echo "files in ${TMPDIR:-/tmp}; $cycles cycles"
start_system "$bin"

"$bin/lockserver" tls-keygen "$work/tls" >/dev/null
(umask 077; printf 'basic bench bench-password-0123\n' >"$work/credentials")
"$bin/pmslink" --encoder "1=127.0.0.1:$port" --rest 127.0.0.1:0 --hotel HOTEL1 \
    --credentials "$work/credentials" --tls-cert "$work/tls/lockserver.crt" --tls-key "$work/tls/lockserver.key" \
    >/dev/null 2>"$work/pmslink.err" &
pids+=($!)
rest_port=$(wait_port "$work/pmslink.err" "${pids[-1]}")

echo "== REST New + Remove against check-in + check-out straight to the station: bench_rest --cycles $cycles"
"$build/bench/bench_rest" --rest-port "$rest_port" --station-port "$port" --cycles "$cycles"
