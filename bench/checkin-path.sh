#!/usr/bin/env bash
# The path of one check-in, counted: the functions of this repository that run
# in kandrilox and lockserver for it (out-of-line ones: what the compiler
# inlined counts with its caller), the source files they are in, the threads
# of kandrilox that run them, and the messages the station sends to
# lockserver. Both programs run under callgrind; after a warm-up cycle the
# counters are zeroed and one check-in is sent. docs/architecture.md gives
# the figures.
#
#   bench/checkin-path.sh [BUILD_DIR]      (default: build)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
bin=$build/bin
command -v valgrind >/dev/null || { echo "checkin-path.sh: valgrind is not installed" >&2; exit 1; }

export TMPDIR=${TMPDIR:-/dev/shm}
source "$(dirname "$0")/system.sh"
launch="valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file=$work/NAME.out --dump-line=no" \
    wait_seconds=120 start_system "$bin"

desk() { "$bin/frontdesk" --port "$port" --timeout 120000 "$@"; }
desk bench --cycles 1 --reads 0 >/dev/null
callgrind_control -z "$lockserver" >/dev/null 2>&1
callgrind_control -z "$kandrilox" >/dev/null 2>&1
desk checkin 101 Li "2024-05-20 14:00:00" "2024-05-22 12:00:00" >/dev/null
callgrind_control -d "$lockserver" >/dev/null 2>&1
callgrind_control -d "$kandrilox" >/dev/null 2>&1
sleep 1

# "THREAD:FILE:FUNCTION" of every function of this repository that ran, one
# a line, from the newest dump of each thread of program $1. Source paths are
# as the debug information names them (".../build/../src/x.cpp").
functions() {
    local file newest dump
    for file in "$work/$1.out".*; do newest=$file; done
    dump=${newest##*.out.}
    dump=${dump%%-*}
    for file in "$work/$1.out.$dump"-*; do
        callgrind_annotate --threshold=100 "$file" 2>/dev/null |
            sed -nE 's#^ *[0-9,]+ +\([ 0-9.]+%\) +([^ ]*/)?build/\.\./((src|appserver|encoder|pmslink)/[^:]+):(.*) \[[^]]*\]$#\2:\4#p' |
            sed "s#^#${file##*-}:#"
    done
}
[[ -z ${KEEP:-} ]] || cp -r "$work" "$KEEP"
functions kandrilox >"$work/kx.txt"
functions lockserver >"$work/ls.txt"
count() { cut -d: -f2- "$1" | sort -u | wc -l; }
# The encoder library (encoder/) is the vendor's, counted apart.
files() { cut -d: -f2 "$1" | sort -u | wc -l; }
threads() { cut -d: -f1 "$1" | sort -u | wc -l; }
echo "functions: kandrilox $(count "$work/kx.txt") in $(files "$work/kx.txt") files," \
    "lockserver $(count "$work/ls.txt") in $(files "$work/ls.txt") files;" \
    "together $(cat "$work/kx.txt" "$work/ls.txt" | cut -d: -f2- | sort -u | wc -l) in" \
    "$(cat "$work/kx.txt" "$work/ls.txt" | cut -d: -f2 | sort -u | wc -l) files"
echo "kandrilox threads running them: $(threads "$work/kx.txt")"
# Each store message is one call of ClientSession::Handle.
messages=$(callgrind_annotate --threshold=100 --tree=caller "$work"/lockserver.out.*-01 2>/dev/null | awk '
    /^ *[0-9,]+ .*< / { if (match($0, /\([0-9]+x\) \[/)) calls += substr($0, RSTART + 1, RLENGTH - 4) + 0; next }
    /\* .*appserver\/clientsession\.cpp:lockserver::ClientSession::Handle\(/ { total += calls }
    /^$/ { calls = 0 }
    END { print total + 0 }')
echo "store messages: $messages"
if [[ -n ${VERBOSE:-} ]]; then cat "$work/kx.txt" "$work/ls.txt"; fi
