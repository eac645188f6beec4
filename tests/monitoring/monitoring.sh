#!/usr/bin/env bash
# The monitoring assets against the real programs:
#   monitoring.sh BIN_DIR   promtool accepts the alert rules and they fire
#                           (rules-test.yml); every series the rules, the
#                           dashboard and docs/metrics.md name is one that
#                           lockserver, a station and pmslink export, and
#                           docs/metrics.md describes every one they export;
#                           every failure counter is there before any failure
# Without promtool (Debian's prometheus) it skips, and fails under CI=true.
set -euo pipefail

bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rules=$root/packaging/monitoring/kandrilox.rules.yml
dashboard=$root/packaging/monitoring/kandrilox-dashboard.json
# A temporary folder ($work) and the processes started ($pids), stopped and
# removed when the script exits: the benchmarks' own set-up.
# shellcheck source=bench/system.sh
source "$root/bench/system.sh"

fail() {
    echo "monitoring.sh: $*" >&2
    exit 1
}

if ! command -v promtool >/dev/null; then
    [ "${CI:-}" != true ] || fail "promtool is not installed (apt-get install prometheus); under CI=true this test must run"
    echo "SKIPPED: promtool is not installed (apt-get install prometheus)"
    exit 77
fi
promtool check rules "$rules" || fail "promtool does not accept $rules"
(cd "$here" && promtool test rules rules-test.yml) || fail "the alert rules do not fire as rules-test.yml expects"
jq empty "$dashboard" || fail "the dashboard is not JSON"

# Waits for "WHAT on ADDR:PORT" in a log and prints the port.
port_of() {
    for _ in $(seq 200); do
        if grep -q "^$1 on " "$2"; then
            sed -n "s/^$1 on .*:\([0-9]*\)$/\1/p" "$2" | head -n 1
            return 0
        fi
        sleep 0.1
    done
    cat "$2" >&2
    fail "no '$1 on' line in $2"
}

"$bin/lockserver" --database "sqlite:$work/lock.db" rooms add 101 >/dev/null
"$bin/lockserver" --listen 127.0.0.1:0 --database "sqlite:$work/lock.db" --metrics 0 2>"$work/lockserver.log" &
pids+=($!)
lock_port=$(port_of listening "$work/lockserver.log")
mkdir "$work/station"
cp -r "$bin/Db" "$work/station/"
printf '[SystemInfo]\nServerIp=127.0.0.1\nRmtPort=%s\n[Encoder]\nLibrary=%s\nCardFile=card.bin\n' \
    "$lock_port" "$bin/libhotellock.so" >"$work/station/Kandrilox.ini"
"$bin/kandrilox-nox" --home "$work/station" --port 0 --metrics 0 >/dev/null 2>"$work/station.log" &
pids+=($!)
station_port=$(port_of listening "$work/station.log")
# A FIAS front whose PMS is not there: its link series is there all the same.
"$bin/pmslink" --encoder "1=127.0.0.1:$station_port" --fias 127.0.0.1:1 --metrics 0 >/dev/null 2>"$work/pmslink.log" &
pids+=($!)

for program in lockserver station pmslink; do
    curl -sf "http://127.0.0.1:$(port_of metrics "$work/$program.log")/metrics" >"$work/$program.metrics" ||
        fail "no metrics from $program"
done
exported=$(cat "$work"/*.metrics | sed -n 's/^# TYPE \([a-z_]*\) .*/\1/p' | sort -u)
[ "$(wc -l <<<"$exported")" -ge 25 ] || fail "only these series are exported: $exported"

# The names the rules, the dashboard and the reference use, histograms by their family.
named() {
    grep -o '\b\(kandrilox\|lockserver\|pmslink\)_[a-z_]*[a-z]' "$@" |
        sed 's/^[^:]*://; s/_\(bucket\|sum\|count\)$//' | sort -u
}
for file in "$rules" "$dashboard" "$root/docs/metrics.md"; do
    for name in $(named "$file"); do
        case $name in kandrilox_station) continue ;; esac # the scrape job's name
        grep -qx "$name" <<<"$exported" || fail "${file#"$root"/} names $name, which no program exports"
    done
done
for name in $exported; do
    grep -q "| \`$name\` |" "$root/docs/metrics.md" || fail "docs/metrics.md does not describe $name"
done

# Failure counters and build information, before anything failed.
for family in $(grep -E '_(failures|errors|refused)_total$' <<<"$exported" | grep -v failure_results); do
    grep -q "^$family{.*} 0$" "$work"/*.metrics || fail "$family has no series at 0 from the start"
done
for program in lockserver station pmslink; do
    grep -q '_build_info{version="[0-9.]*"} 1$' "$work/$program.metrics" || fail "$program has no build_info"
done
grep -q '^kandrilox_store_call_failures_total{operation="apply"} 0$' "$work/station.metrics" ||
    fail "the store failures are not by operation"
echo "monitoring: rules accepted and firing, $(wc -l <<<"$exported") series exported and described"
