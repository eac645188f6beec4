#!/usr/bin/env bash
# Scraping while requests run, end to end. Starts the whole system on free
# loopback ports with the station's metrics endpoint on, then runs
# "frontdesk bench" ROUNDS times quiet and ROUNDS times while a scraper asks
# for /metrics and /healthz, in turn (quiet, scraped, quiet, ...), so that both
# see the same machine. Prints the reply latency distribution of each
# operation quiet and scraped (p50, p90, p99, p99.9, max) and what scraping
# added at each.
#
#   bench/scrape.sh [BUILD_DIR]          (default: build)
#   ROUNDS=5 CYCLES=500 READS=500 bench/scrape.sh build
#   INTERVAL=15 bench/scrape.sh build    (a scrape every 15 s, Prometheus's default)
#
# INTERVAL=0 (the default) scrapes without pause on one kept-alive
# connection: thousands of scrapes a second, the worst a station can meet.
# The scraper (curl) runs at nice 19: it stands for a monitoring system on
# another computer, so its own work takes no processor from the system here.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
bin=$build/bin
rounds=${ROUNDS:-3}
cycles=${CYCLES:-300}
reads=${READS:-300}
interval=${INTERVAL:-0}
for program in "$bin/lockserver" "$bin/kandrilox" "$bin/frontdesk" "$bin/hotellock-card"; do
    [[ -x $program ]] || { echo "scrape.sh: $program is missing; build the project first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "scrape.sh: needs curl (apt-get install curl)" >&2; exit 1; }

source "$(dirname "$0")/system.sh"
start_system "$bin" --metrics 0
# Announced before the listening line that start_system waited for.
metrics_port=$(sed -n 's/^metrics on .*:\([0-9]*\)$/\1/p' "$work/kandrilox.err")
metrics=http://127.0.0.1:$metrics_port

# Scrapes until killed; every answer's status goes to $work/scrapes.N.
scraper() {
    local out=$1
    if [[ $interval == 0 ]]; then
        # One curl, one connection, the two paths in turn without pause.
        exec nice -n 19 stdbuf -oL curl -s -o /dev/null -w '%{http_code}\n' "$metrics/{metrics,healthz}?n=[1-100000000]" >"$out"
    fi
    while :; do
        nice -n 19 curl -s -w '%{http_code}\n' -o /dev/null "$metrics/metrics" -o /dev/null "$metrics/healthz" >>"$out"
        sleep "$interval"
    done
}

# A first run warms the database file and the caches.
"$bin/frontdesk" --port "$port" bench --cycles 50 --reads 50 >/dev/null
: >"$work/quiet.samples"
: >"$work/scraped.samples"
scrapes=0
scraped_seconds=0
for round in $(seq "$rounds"); do
    "$bin/frontdesk" --port "$port" bench --cycles "$cycles" --reads "$reads" \
        --samples "$work/round.samples" >/dev/null
    cat "$work/round.samples" >>"$work/quiet.samples"

    scraper "$work/scrapes.$round" &
    scraper_pid=$!
    # The scraper is under way before the requests start.
    for _ in $(seq 500); do [[ -s $work/scrapes.$round ]] && break; sleep 0.01; done
    started=$(date +%s%N)
    "$bin/frontdesk" --port "$port" bench --cycles "$cycles" --reads "$reads" \
        --samples "$work/round.samples" >/dev/null
    ended=$(date +%s%N)
    kill "$scraper_pid" 2>/dev/null || true
    wait "$scraper_pid" 2>/dev/null || true
    cat "$work/round.samples" >>"$work/scraped.samples"
    bad=$(grep -cv '^200$' "$work/scrapes.$round" || true)
    [[ $bad -le 1 ]] || { echo "scrape.sh: $bad scrapes did not answer 200: $(sort "$work/scrapes.$round" | uniq -c | tr "\n" " ")" >&2; exit 1; }
    scrapes=$((scrapes + $(wc -l <"$work/scrapes.$round")))
    scraped_seconds=$(awk -v s="$scraped_seconds" -v a="$started" -v b="$ended" 'BEGIN { print s + (b - a) / 1e9 }')
done

echo "frontdesk bench --cycles $cycles --reads $reads, $rounds rounds quiet and $rounds scraped, in turn"
awk -v n="$scrapes" -v s="$scraped_seconds" -v i="$interval" 'BEGIN {
    printf "scrapes of /metrics and /healthz answered in the scraped runs: %d in %.1f s (%.0f/s; interval %s s)\n", n, s, n / s, i }'
echo
# Latency percentiles in ms of one operation's samples ("all": every one).
percentiles() {
    awk -v op="$2" '$1 == op || op == "all" { print $2 }' "$1" | sort -n |
        awk '{ v[NR] = $1 } END {
            split("0.5 0.9 0.99 0.999 1", q, " ")
            printf "%7d", NR
            for (i = 1; i <= 5; ++i) { k = int(q[i] * (NR - 1) + 0.5) + 1; printf " %8.3f", v[k] / 1e6 }
            printf "\n" }'
}
printf "%-9s %-8s %7s %8s %8s %8s %8s %8s\n" operation run replies p50 p90 p99 p99.9 max
for op in checkin checkout read all; do
    quiet=$(percentiles "$work/quiet.samples" "$op")
    scraped=$(percentiles "$work/scraped.samples" "$op")
    printf "%-9s %-8s %s\n" "$op" quiet "$quiet"
    printf "%-9s %-8s %s\n" "" scraped "$scraped"
    awk -v q="$quiet" -v s="$scraped" 'BEGIN {
        split(q, a, " "); split(s, b, " ")
        printf "%-9s %-8s %7s", "", "added", ""
        for (i = 2; i <= 6; ++i) printf " %+8.3f", b[i] - a[i]
        printf "\n" }'
done
echo "(milliseconds; added = scraped - quiet at the same percentile)"
