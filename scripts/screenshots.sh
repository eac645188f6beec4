#!/usr/bin/env bash
# Makes the README's screenshots from the real programs on a virtual X display
# (Xvfb, with openbox for the title bars): lockserver on a fresh SQLite file,
# kandrilox with the virtual encoder and a card on it, and real frontdesk
# requests (check-in, card read, check-out). Writes into docs/screenshots/:
#   splash.png           the splash at start-up
#   main-window.png      the main window with the connection log of the requests
#   network-setting.png  the "Network setting" dialog
# No notification area runs, so kandrilox opens its main window by itself.
#   scripts/screenshots.sh [--no-build]
# --no-build takes the program folder as it is ($KANDRILOX_BIN_DIR, default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/docs/screenshots
bin=${KANDRILOX_BIN_DIR:-$root/build/bin}
case "${1:-}" in
"") "$root/scripts/deps.sh"
    # shellcheck disable=SC2086 # the extra arguments are words
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KANDRILOX_CMAKE_ARGS:-} >/dev/null
    # shellcheck disable=SC2046
    cmake --build "$root/build" -j"$(nproc)" --target $("$root/scripts/run.sh" --print-targets)
    bin=$root/build/bin ;;
--no-build) ;;
*) echo "usage: scripts/screenshots.sh [--no-build]" >&2; exit 2 ;;
esac

# A temporary folder ($work) and the processes started ($pids), stopped and
# removed when the script exits: the benchmarks' own set-up.
# shellcheck source=bench/system.sh
source "$root/bench/system.sh"

fail() {
    echo "screenshots.sh: $*" >&2
    exit 1
}

# Waits up to 20 s for a command to succeed.
wait_for() {
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# The port from a program's "listening on ADDR:PORT" line in log.
listening_port() {
    wait_for grep -q '^listening on ' "$1" || { cat "$1" >&2; fail "$2 did not start"; }
    sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$1" | head -n 1
}

# The one shown window of process $1 (a regular expression on its name in $2), else nothing.
shown_window() {
    xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1
}

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
DISPLAY=:$(cat "$work/display")
export DISPLAY
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for xprop -root _NET_SUPPORTING_WM_CHECK || fail "openbox did not start"

# The records store with rooms 101-110.
"$bin/lockserver" --database "sqlite:$work/lock.db" rooms add 101-110 >/dev/null
"$bin/lockserver" --listen 127.0.0.1:0 --database "sqlite:$work/lock.db" 2>"$work/lockserver.log" &
pids+=($!)
store_port=$(listening_port "$work/lockserver.log" lockserver)

# The station's folder: the program folder's files, the virtual encoder, a card.
home=$work/station
mkdir -p "$home"
cp -r "$bin/Db" "$bin/pic" "$home/"
cat >"$home/Kandrilox.ini" <<INI
[SystemInfo]
ServerIp=127.0.0.1
RmtPort=$store_port
[Encoder]
Library=$bin/libhotellock.so
CardFile=$home/card.bin
INI
"$bin/hotellock-card" --ini "$home/Kandrilox.ini" place --serial 78563412 >/dev/null

"$bin/kandrilox" --home "$home" --port 0 >"$work/kandrilox.out" 2>"$work/kandrilox.log" &
kandrilox=$!
pids+=("$kandrilox")
mkdir -p "$out"

# The splash shows for two seconds: caught once it is drawn.
splash=
for _ in $(seq 200); do
    splash=$(xdotool search --onlyvisible --pid $kandrilox 2>/dev/null | head -n 1) && [ -n "$splash" ] && break
    sleep 0.05
done
[ -n "$splash" ] || { cat "$work/kandrilox.log" >&2; fail "no splash"; }
sleep 0.3
import -window "$splash" "$out/splash.png"

front_port=$(listening_port "$work/kandrilox.log" kandrilox)
wait_for shown_window $kandrilox '^Brokan lock system interface client$' || fail "no main window"
main=$(shown_window $kandrilox '^Brokan lock system interface client$')

desk() { "$bin/frontdesk" --port "$front_port" "$@" >/dev/null; }
desk checkin 101 Li "2026-12-11 14:00:00" "2026-12-13 12:00:00"
desk read
desk checkout 101
sleep 0.5
import -frame -window "$main" "$out/main-window.png"

# "Network setting" is the left button of the panel at the window's foot.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" 172 $((HEIGHT - 86 + 16 + 30)) click 1
wait_for shown_window $kandrilox '^Network setting$' || fail "no Network setting dialog"
sleep 0.3
import -frame -window "$(shown_window $kandrilox '^Network setting$')" "$out/network-setting.png"

echo "screenshots.sh: wrote $out/splash.png, main-window.png and network-setting.png" >&2
