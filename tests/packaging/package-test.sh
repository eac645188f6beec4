#!/usr/bin/env bash
# The Debian package, checked the way an administrator meets it:
#   package-test.sh build   BUILD   cpack makes BUILD/package/kandrilox_*.deb
#   package-test.sh contents BUILD  its files, control fields and scripts
#   package-test.sh lintian BUILD   lintian finds no errors
#   package-test.sh units   BUILD   the unit files pass systemd-analyze verify
#   package-test.sh install BUILD   unpacked into a scratch root (dpkg -x), the
#                                   installed lockserver and kandrilox --headless
#                                   serve one check-in against each other
#   package-test.sh layout BUILD    cmake --install --prefix P into a scratch
#                                   DESTDIR for several P: every path the units
#                                   and kandrilox-station name is in the tree
set -euo pipefail

step=$1
build=$(cd "$2" && pwd)
out=$build/package

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

deb() {
    local debs=("$out"/kandrilox_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one kandrilox_*.deb in $out"
    echo "${debs[0]}"
}

# A scratch root with the package unpacked, removed when the script ends.
unpack() {
    root=$(mktemp -d "${TMPDIR:-/tmp}/kandrilox-root.XXXXXX")
    trap 'stop_all; rm -rf "$root"' EXIT
    dpkg -x "$(deb)" "$root"
}

pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

build_package() {
    rm -rf "$out"
    cpack --config "$build/CPackConfig.cmake" >"$build/cpack.log" 2>&1 || {
        cat "$build/cpack.log" >&2
        fail "cpack failed"
    }
    echo "built $(deb)"
}

check_contents() {
    local package listing
    package=$(deb)
    listing=$(dpkg-deb -c "$package" | awk '{print $6 $7 $8}')
    for path in ./usr/bin/lockserver ./usr/bin/hotellock-card ./usr/bin/frontdesk \
        ./usr/bin/kandrilox-\>../lib/kandrilox/kandrilox ./usr/bin/pmslink-\>../lib/kandrilox/pmslink \
        ./usr/lib/kandrilox/pmslink ./usr/lib/kandrilox/Db-\>../../share/kandrilox/program/Db \
        ./lib/systemd/system/pmslink.service \
        ./usr/lib/kandrilox/kandrilox ./usr/lib/kandrilox/libhotellock.so ./usr/lib/kandrilox/kandrilox-station \
        ./usr/share/kandrilox/program/Kandrilox.ini ./usr/share/kandrilox/program/Db/EncodeMsg.ini \
        ./usr/share/kandrilox/program/pic/HLS.ICO ./usr/share/kandrilox/program/pic/NetWorkWelCome.bmp \
        ./lib/systemd/system/lockserver.service ./lib/systemd/system/kandrilox@.service \
        ./etc/default/lockserver ./usr/share/doc/kandrilox/copyright ./usr/share/doc/kandrilox/changelog.gz \
        ./usr/share/doc/kandrilox/examples/station.conf ./usr/share/man/man1/kandrilox.1.gz; do
        grep -qxF -- "$path" <<<"$listing" || fail "the package has no $path"
    done
    if grep -q "/usr/local\|/tests/\|Language.mdb\|lock.db" <<<"$listing"; then
        fail "the package carries build or run-time files: $(grep "/usr/local\|/tests/\|Language.mdb\|lock.db" <<<"$listing")"
    fi

    local depends
    depends=$(dpkg-deb -f "$package" Depends)
    for dependency in libqt6core6 libqt6network6 libqt6sql6 libqt6sql6-sqlite adduser; do
        grep -qE "(^|, )$dependency( |,|$)" <<<"$depends" || fail "Depends lacks $dependency: $depends"
    done
    [ "$(dpkg-deb -f "$package" Package)" = kandrilox ] || fail "the package is not named kandrilox"

    local control
    control=$(mktemp -d)
    dpkg-deb -e "$package" "$control"
    for script in postinst prerm postrm; do
        [ -x "$control/$script" ] || fail "no executable $script"
    done
    grep -qx /etc/default/lockserver "$control/conffiles" || fail "/etc/default/lockserver is no conffile"
    grep -q "adduser --system" "$control/postinst" || fail "postinst makes no system users"
    rm -rf "$control"
    echo "contents ok"
}

check_lintian() {
    local report status=0
    # As root lintian says it would rather not, and carries on.
    report=$(lintian --fail-on error --tag-display-limit 0 "$(deb)" 2>&1) || status=$?
    echo "$report"
    if [ $status -ne 0 ] || grep -qE "^E: " <<<"$report"; then
        fail "lintian reports errors"
    fi
    echo "lintian: no errors"
}

# systemd-analyze verify of the three units in UNITDIR under ROOT; fails on
# an error or a warning about them (an unknown key, say).
verify_units() {
    local root=$1 unitdir=$2 report
    # A template is verified through one of its instances.
    cp "$unitdir/kandrilox@.service" "$unitdir/kandrilox@front1.service"
    if ! report=$(systemd-analyze verify --man=no --root="$root" "$unitdir/lockserver.service" \
        "$unitdir/kandrilox@front1.service" "$unitdir/pmslink.service" 2>&1) ||
        grep -E "lockserver\.service|kandrilox@|pmslink\.service" <<<"$report"; then
        echo "$report" >&2
        return 1
    fi
}

check_units() {
    unpack
    local units=$root/lib/systemd/system
    # The targets the units are ordered against come from the system's own units.
    cp -rn /lib/systemd/system/. "$units/"
    verify_units "$root" "$units" || fail "systemd-analyze verify failed"
    echo "units ok"
}

# Waits for "listening on ADDR:PORT" (or "metrics on ...") in a log and gives the port.
port_of() {
    local what=$1 log=$2
    for _ in $(seq 200); do
        local port
        port=$(sed -n "s/^$what on .*:\([0-9]*\)$/\1/p" "$log" | head -1)
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
    done
    cat "$log" >&2
    fail "no '$what on' line in $log"
}

http_status() {
    local port=$1 path=$2
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$path" >&3
    head -1 <&3 | awk '{print $2}'
    exec 3<&-
}

check_install() {
    unpack
    local bin=$root/usr/bin data=$root/var/lib
    mkdir -p "$data/lockserver" "$data/kandrilox"

    "$bin/lockserver" --database "sqlite:$data/lockserver/lock.db" rooms add 101-103 >/dev/null
    "$bin/lockserver" --listen 127.0.0.1:0 --database "sqlite:$data/lockserver/lock.db" \
        2>"$root/lockserver.log" &
    pids+=($!)
    local lockport
    lockport=$(port_of listening "$root/lockserver.log")

    # The station's folder, made as the unit's start does, then pointed at
    # this lockserver as an administrator would.
    local station=$data/kandrilox/front1
    "$root/usr/lib/kandrilox/kandrilox-station" "$station"
    for file in Kandrilox.ini Db/EncodeMsg.ini pic/HLS.ICO pic/NetWorkWelCome.bmp; do
        [ -f "$station/$file" ] || fail "kandrilox-station made no $file"
    done
    sed -i "s/^RmtPort=.*/RmtPort=$lockport/" "$station/Kandrilox.ini"
    # A second start keeps what the station changed and restores what is missing.
    rm "$station/Db/EncodeMsg.ini"
    "$root/usr/lib/kandrilox/kandrilox-station" "$station"
    grep -qx "RmtPort=$lockport" "$station/Kandrilox.ini" || fail "kandrilox-station overwrote the settings"
    [ -f "$station/Db/EncodeMsg.ini" ] || fail "kandrilox-station did not restore Db/EncodeMsg.ini"

    "$bin/hotellock-card" --ini "$station/Kandrilox.ini" place --serial 12345678 >/dev/null
    "$bin/kandrilox" --headless --home "$station" --port 0 --metrics 0 \
        >"$root/kandrilox.out" 2>"$root/kandrilox.log" &
    pids+=($!)
    local port metrics
    port=$(port_of listening "$root/kandrilox.log")
    metrics=$(port_of metrics "$root/kandrilox.log")

    local reply
    reply=$("$bin/frontdesk" --port "$port" checkin 101 Li "2026-12-11 14:00:00" "2026-12-13 12:00:00")
    [[ $reply == "result 0 "* ]] || fail "check-in answered: $reply ($(cat "$root/kandrilox.log"))"
    "$bin/lockserver" --database "sqlite:$data/lockserver/lock.db" records | grep -q "101" ||
        fail "the check-in is not in the lock database"
    grep -q $'\tGuest check in ok\t' "$root/kandrilox.out" || fail "no log row for the check-in"
    [ "$(http_status "$metrics" /healthz)" = 200 ] || fail "the installed station is not healthy"
    # "Db" and "DB" are one folder: the language database lies beside the result texts.
    [ -f "$station/Db/Language.mdb" ] || fail "the station made no language database"
    # pmslink finds the result texts beside itself, through the installed link.
    [ -f "$root/usr/lib/kandrilox/Db/EncodeMsg.ini" ] || fail "pmslink has no result texts beside it"
    "$bin/pmslink" --version >/dev/null || fail "the installed pmslink does not run"
    echo "install ok: $reply"
}

# The absolute paths a unit names: its commands, options files and documents.
unit_paths() {
    sed -n 's/^\(ExecStart\|ExecStartPre\|EnvironmentFile\|ConditionPathExists\|Documentation\)=//p' "$1" |
        tr ' ' '\n' | sed -n 's/^[-@+!:]*\(file:\)\{0,1\}\(\/[^ ]*\)$/\2/p'
}

# cmake --install of this build with prefix P into a scratch DESTDIR, checked
# against the places installpaths.cmake.in gives for P.
check_prefix() {
    local prefix=$1 dest=$2
    local sysconf=$prefix/etc unitdir=$prefix/lib/systemd/system
    case $prefix in
    /usr) sysconf=/etc unitdir=/lib/systemd/system ;;
    /opt/*) sysconf=/etc$prefix ;;
    esac
    DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$dest.log" 2>&1 || {
        cat "$dest.log" >&2
        fail "cmake --install --prefix $prefix failed"
    }
    rm -f "$dest.log"

    [ -f "$dest$sysconf/default/lockserver" ] || fail "prefix $prefix: no $sysconf/default/lockserver"
    local unit text path state optional names=0
    for unit in lockserver.service kandrilox@.service pmslink.service; do
        [ -f "$dest$unitdir/$unit" ] || fail "prefix $prefix: no $unitdir/$unit"
        text=$(sed 's/%i/front1/g' "$dest$unitdir/$unit")
        state=$(sed -n 's/^StateDirectory=//p' <<<"$text")
        # Options files the administrator writes: optional ones ("-") and
        # those the unit waits for.
        optional=$(sed -n 's/^EnvironmentFile=-//p; s/^ConditionPathExists=//p' <<<"$text")
        for path in $(unit_paths <(echo "$text")); do
            names=$((names + 1))
            if grep -qxF -- "$path" <<<"$optional"; then
                [[ $path == "$sysconf/"* ]] || fail "prefix $prefix: $unit names $path outside $sysconf"
            elif [[ -n $state && $path == "/var/lib/$state"* ]]; then
                : # made by systemd (StateDirectory=)
            else
                [ -e "$dest$path" ] || fail "prefix $prefix: $unit names $path, which is not installed"
            fi
        done
        grep -q "^ExecStart=$prefix/bin/" "$dest$unitdir/$unit" || fail "prefix $prefix: $unit starts no program of $prefix/bin"
        for page in $(sed -n 's/^Documentation=.*man:\([a-z]*\)(1).*/\1/p' "$dest$unitdir/$unit"); do
            [ -f "$dest$prefix/share/man/man1/$page.1.gz" ] || fail "prefix $prefix: no manual page $page(1)"
        done
    done
    [ $names -ge 12 ] || fail "prefix $prefix: only $names paths found in the units"
    for path in "$dest$prefix"/bin/* "$dest$prefix"/lib/kandrilox/*; do
        [ -e "$path" ] || fail "prefix $prefix: ${path#"$dest"} is a broken link"
    done
    zcat "$dest$prefix/share/man/man1/lockserver.1.gz" | grep -qF "$sysconf/default/lockserver" ||
        fail "prefix $prefix: lockserver(1) does not name $sysconf/default/lockserver"
    grep -qF "$sysconf/kandrilox/STATION.conf" "$dest$prefix/share/doc/kandrilox/examples/station.conf" ||
        fail "prefix $prefix: the station options sample does not name $sysconf/kandrilox"

    # kandrilox-station finds the shipped files from where it is installed.
    "$dest$prefix/lib/kandrilox/kandrilox-station" "$dest/station" ||
        fail "prefix $prefix: kandrilox-station failed"
    [ -f "$dest/station/Kandrilox.ini" ] || fail "prefix $prefix: kandrilox-station made no Kandrilox.ini"

    # systemd finds every command the units name under this root. Units
    # outside its search path are linked into /etc/systemd/system, as
    # "systemctl link" does (relative here, so that they stay in this root).
    mkdir -p "$dest/lib/systemd/system" "$dest/etc/systemd/system"
    cp -rn /lib/systemd/system/. "$dest/lib/systemd/system/"
    case $unitdir in
    /lib/systemd/system | /usr/local/lib/systemd/system) ;;
    *) for unit in lockserver.service kandrilox@front1.service pmslink.service; do
        ln -rs "$dest$unitdir/$unit" "$dest/etc/systemd/system/$unit"
    done ;;
    esac
    verify_units "$dest" "$dest$unitdir" || fail "prefix $prefix: systemd-analyze verify failed"
    echo "prefix $prefix: units in $unitdir, options in $sysconf, $names paths named, all there"
}

check_layout() {
    local prefix
    dest=
    trap 'rm -rf "$dest"' EXIT
    for prefix in /usr/local /usr /opt/kandrilox; do
        dest=$(mktemp -d "${TMPDIR:-/tmp}/kandrilox-install.XXXXXX")
        check_prefix "$prefix" "$dest"
        rm -rf "$dest"
    done
}

case "$step" in
build) build_package ;;
contents) check_contents ;;
lintian) check_lintian ;;
units) check_units ;;
install) check_install ;;
layout) check_layout ;;
*) fail "unknown step $step" ;;
esac
