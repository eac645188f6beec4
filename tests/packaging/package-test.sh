#!/usr/bin/env bash
# The Debian packages, checked the way an administrator meets them:
#   package-test.sh build    BUILD  debhelper packs this build (debian/ with
#                                   KANDRILOX_BUILD_DIR=BUILD) into BUILD/debs/*.deb
#   package-test.sh contents BUILD  each package's files, conffiles, scripts and
#                                   computed dependencies
#   package-test.sh lintian  BUILD  lintian --pedantic reports nothing
#   package-test.sh units    BUILD  the unit files pass systemd-analyze verify
#   package-test.sh install  BUILD  apt install ./*.deb on a clean Debian 12 root
#                                   (chroot): no display library for lockserver and
#                                   the station; the installed programs serve a
#                                   check-in; kandrilox-station create/list/remove;
#                                   enable state, remove and purge
#   package-test.sh layout   BUILD  cmake --install --prefix P into a scratch
#                                   DESTDIR for several P: every path the units
#                                   and kandrilox-station name is in the tree
# The clean root is made once with mmdebstrap from Debian's mirror and kept in
# $KANDRILOX_TEST_ROOT_CACHE (default /var/cache/kandrilox-test); the packages
# apt fetches for it are kept there too. Without the mirror the install step
# skips (exit 77), and fails under CI=true.
set -euo pipefail

step=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
out=$build/debs
cache=${KANDRILOX_TEST_ROOT_CACHE:-/var/cache/kandrilox-test}
packages=(kandrilox-lockserver kandrilox-station kandrilox kandrilox-pmslink kandrilox-tools)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

skip() {
    if [ "${CI:-}" = true ]; then
        fail "$* (under CI=true this test must run)"
    fi
    echo "SKIPPED: $*"
    exit 77
}

deb() {
    local debs=("$out/$1"_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one $1_*.deb in $out"
    echo "${debs[0]}"
}

build_packages() {
    rm -rf "$out" "$build/debs-work"
    # dpkg-buildpackage works in the folder of debian/ and writes beside it:
    # a scratch tree with its own debian/ and links to the sources.
    local work=$build/debs-work/src
    mkdir -p "$work"
    cp -r "$source_dir/debian" "$work/"
    for entry in "$source_dir"/* "$source_dir"/.clang-format; do
        case ${entry##*/} in debian | build*) continue ;; esac
        ln -s "$entry" "$work/"
    done
    (cd "$work" && KANDRILOX_BUILD_DIR=$build DEB_BUILD_OPTIONS=noautodbgsym \
        dpkg-buildpackage -b -us -uc >"$build/debs-work/build.log" 2>&1) || {
        cat "$build/debs-work/build.log" >&2
        fail "dpkg-buildpackage failed"
    }
    mkdir -p "$out"
    mv "$build/debs-work"/*.deb "$out/"
    ls "$out"
}

# Paths of package $1 (as dpkg-deb lists them: "./usr/sbin/lockserver", links "A->B").
listing() { dpkg-deb -c "$(deb "$1")" | awk '{print $6 $7 $8}'; }

expect_paths() {
    local package=$1 list
    shift
    list=$(listing "$package")
    for path in "$@"; do
        grep -qxF -- "$path" <<<"$list" || fail "$package has no $path"
    done
}

check_contents() {
    expect_paths kandrilox-lockserver ./usr/sbin/lockserver ./lib/systemd/system/lockserver.service \
        ./etc/default/lockserver ./usr/share/man/man8/lockserver.8.gz \
        ./usr/share/kandrilox/monitoring/kandrilox.rules.yml ./usr/share/kandrilox/monitoring/kandrilox-dashboard.json \
        ./usr/share/doc/kandrilox-lockserver/README.Debian.gz ./usr/share/doc/kandrilox-lockserver/metrics.md.gz
    expect_paths kandrilox-station ./usr/sbin/kandrilox-nox-\>../lib/kandrilox/kandrilox-nox \
        ./usr/sbin/kandrilox-station-\>../lib/kandrilox/kandrilox-station ./usr/lib/kandrilox/kandrilox-nox \
        ./usr/lib/kandrilox/libhotellock.so ./usr/lib/kandrilox/kandrilox-station \
        ./usr/share/kandrilox/program/Kandrilox.ini ./usr/share/kandrilox/program/Db/EncodeMsg.ini \
        ./usr/share/kandrilox/program/pic/HLS.ICO ./lib/systemd/system/kandrilox@.service \
        ./usr/share/man/man8/kandrilox-nox.8.gz ./usr/share/man/man8/kandrilox-station.8.gz \
        ./usr/share/man/man5/Kandrilox.ini.5.gz ./usr/share/doc/kandrilox-station/README.Debian.gz
    expect_paths kandrilox ./usr/bin/kandrilox-\>../lib/kandrilox/kandrilox ./usr/lib/kandrilox/kandrilox \
        ./usr/share/man/man1/kandrilox.1.gz
    expect_paths kandrilox-pmslink ./usr/sbin/pmslink-\>../lib/kandrilox/pmslink ./usr/lib/kandrilox/pmslink \
        ./usr/lib/kandrilox/Db/EncodeMsg.ini ./lib/systemd/system/pmslink.service ./etc/default/pmslink \
        ./usr/share/man/man8/pmslink.8.gz
    expect_paths kandrilox-tools ./usr/bin/frontdesk ./usr/bin/fias-pms ./usr/bin/hotellock-card \
        ./usr/share/man/man1/frontdesk.1.gz ./usr/share/man/man1/fias-pms.1.gz ./usr/share/man/man1/hotellock-card.1.gz

    local package all=""
    for package in "${packages[@]}"; do
        all+=$(listing "$package")$'\n'
    done
    if grep -q "/usr/local\|/tests/\|Language.mdb\|lock.db\|/usr/bin/lockserver\|/usr/bin/pmslink" <<<"$all"; then
        fail "a package carries build, run-time or misplaced files"
    fi
    # Every program in sbin and bin has its manual page.
    for program in $(sed -n 's|^\./usr/s\{0,1\}bin/\(.\)|\1|p' <<<"$all" | sed 's/->.*//' | sort -u); do
        grep -q "/man[158]/$program\.[158]\.gz$" <<<"$all" || fail "$program has no manual page"
    done

    # Computed dependencies: the Qt libraries each program links, and no
    # display library where there is no window.
    local depends
    for package in kandrilox-lockserver kandrilox-station kandrilox-pmslink kandrilox-tools; do
        depends=$(dpkg-deb -f "$(deb $package)" Depends)
        grep -q "libqt6core6 (>=" <<<"$depends" || fail "$package: no computed libqt6core6: $depends"
        if grep -qE "libqt6gui6|libqt6widgets6|libx|libgl|libegl" <<<"$depends"; then
            fail "$package depends on a display library: $depends"
        fi
    done
    depends=$(dpkg-deb -f "$(deb kandrilox)" Depends)
    grep -q "libqt6widgets6 (>=" <<<"$depends" && grep -q "kandrilox-station (= " <<<"$depends" ||
        fail "kandrilox: $depends"
    for package in kandrilox-lockserver kandrilox-station; do
        grep -q "libqt6sql6-sqlite" <<<"$(dpkg-deb -f "$(deb $package)" Depends)" || fail "$package lacks the SQLite driver"
    done
    [ "$(dpkg-deb -f "$(deb kandrilox-lockserver)" Version)" = "$(sed -n 's/^project(Kandrilox VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")" ] ||
        fail "the packages' version is not the project's"

    control=$(mktemp -d)
    trap 'rm -rf "$control"' EXIT
    for package in kandrilox-lockserver kandrilox-pmslink; do
        dpkg-deb -e "$(deb $package)" "$control/$package"
        grep -q "adduser --system" "$control/$package/postinst" || fail "$package makes no system user"
        grep -q "deb-systemd-helper" "$control/$package/postinst" || fail "$package's unit is not handled by debhelper"
        grep -q "deb-systemd-helper purge" "$control/$package/postrm" || fail "$package's purge keeps the enable state"
    done
    grep -qx /etc/default/lockserver "$control/kandrilox-lockserver/conffiles" || fail "/etc/default/lockserver is no conffile"
    grep -qx /etc/default/pmslink "$control/kandrilox-pmslink/conffiles" || fail "/etc/default/pmslink is no conffile"
    for package in lockserver pmslink; do
        grep -q "deb-systemd-invoke stop '$package.service'" "$control/kandrilox-$package/prerm" ||
            fail "$package is not stopped on remove"
        grep -q "_dh_action=restart" "$control/kandrilox-$package/postinst" || fail "$package is not restarted on upgrade"
    done
    grep -q "fiaslink.service" "$control/kandrilox-pmslink/postinst" || fail "fiaslink's unit is not handed over"
    dpkg-deb -e "$(deb kandrilox-station)" "$control/station"
    grep -q "try-restart 'kandrilox@\*.service'" "$control/station/postinst" || fail "stations are not restarted on upgrade"
    grep -q "stop 'kandrilox@\*.service'" "$control/station/prerm" || fail "stations are not stopped on remove"
    echo "contents ok"
}

check_lintian() {
    local report
    # As root lintian says it would rather not, and carries on.
    report=$(lintian --pedantic --tag-display-limit 0 "$out"/*.deb 2>&1 | grep -v "running with root privileges" || true)
    if [ -n "$report" ]; then
        echo "$report" >&2
        fail "lintian --pedantic reports tags"
    fi
    echo "lintian --pedantic: nothing to report"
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
    root=$(mktemp -d "${TMPDIR:-/tmp}/kandrilox-units.XXXXXX")
    trap 'rm -rf "$root"' EXIT
    for package in kandrilox-lockserver kandrilox-station kandrilox-pmslink; do
        dpkg -x "$(deb $package)" "$root"
    done
    local units=$root/lib/systemd/system
    # The targets the units are ordered against come from the system's own units.
    cp -rn /lib/systemd/system/. "$units/"
    verify_units "$root" "$units" || fail "systemd-analyze verify failed"
    grep -q "^ExecReload=/usr/sbin/lockserver --check " "$units/lockserver.service" || fail "lockserver's reload is not checked first"
    grep -q "^ExecReload=/usr/sbin/kandrilox-nox --check " "$units/kandrilox@.service" || fail "a station's reload is not checked first"
    echo "units ok"
}

# --- the clean root --------------------------------------------------------

root=
mounts=()
cleanup_root() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
    [ -z "$root" ] || rm -rf "$root"
}

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
# The same as USER of the root: chroot sets the ids itself, with no process
# of its own between (runuser would be one).
as_user() {
    local user=$1 ids
    shift
    ids=$(in_root id -u "$user"):$(in_root id -g "$user")
    chroot --userspec="$ids" "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/ LANG=C.UTF-8 "$@"
}
# As as_user, in place of the calling shell: "serve USER COMMAND... &" leaves
# in $! the program itself, which stop_all ends.
serve() {
    local user=$1 ids
    shift
    ids=$(in_root id -u "$user"):$(in_root id -g "$user")
    exec chroot --userspec="$ids" "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/ LANG=C.UTF-8 "$@"
}

make_root() {
    [ "$(id -u)" -eq 0 ] || skip "installing into a clean root needs root (chroot, mount)"
    command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"
    local tarball=$cache/bookworm-apt.tar
    mkdir -p "$cache/archives/partial"
    if [ ! -s "$tarball" ]; then
        mmdebstrap --variant=apt --include=ca-certificates bookworm "$cache/making.tar" \
            "deb http://deb.debian.org/debian bookworm main" \
            "deb http://deb.debian.org/debian bookworm-updates main" \
            "deb http://deb.debian.org/debian-security bookworm-security main" >"$cache/mmdebstrap.log" 2>&1 || {
            tail -5 "$cache/mmdebstrap.log" >&2
            rm -f "$cache/making.tar"
            skip "no clean Debian 12 root could be made (Debian's mirror not reached?)"
        }
        mv "$cache/making.tar" "$tarball"
    fi
    root=$(mktemp -d "${TMPDIR:-/tmp}/kandrilox-root.XXXXXX")
    trap 'stop_all; cleanup_root' EXIT
    tar -C "$root" -xf "$tarball"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    for mount in proc:proc dev:/dev archives:"$cache/archives"; do
        local what=${mount%%:*} from=${mount#*:} target
        case $what in
        proc) target=$root/proc; mount -t proc proc "$target" ;;
        dev) target=$root/dev; mount --bind "$from" "$target" ;;
        archives) target=$root/var/cache/apt/archives; mount --bind "$from" "$target" ;;
        esac
        mounts+=("$target")
    done
    mkdir -p "$root/debs"
    cp "$out"/*.deb "$root/debs/"
    in_root apt-get update -q >"$root/apt.log" 2>&1 || {
        cat "$root/apt.log" >&2
        skip "apt-get update failed in the clean root (Debian's mirror not reached?)"
    }
}

apt_in_root() {
    in_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" -y -q -o Dpkg::Options::=--force-confold \
        >>"$root/apt.log" 2>&1 || {
        tail -30 "$root/apt.log" >&2
        fail "apt-get $* failed in the clean root"
    }
}

# The packages' files as the root sees them.
debs() {
    local package
    for package in "$@"; do echo "/debs/$(basename "$(deb "$package")")"; done
}

# stat -c FORMAT PATH in the root, whose users and groups are its own.
owner() { in_root stat -c "$1" "$2"; }

installed() { in_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}

# Waits for "WHAT on ADDR:PORT" in a log and gives the port.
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

check_install() {
    make_root
    # The server side alone: lockserver and the station, no display library.
    # shellcheck disable=SC2046 # one path a package
    apt_in_root install $(debs kandrilox-lockserver kandrilox-station)
    for library in libqt6gui6 libqt6widgets6 libxcb1 libx11-6 libgl1; do
        if installed $library; then fail "installing lockserver and the station brought $library"; fi
    done
    for user in lockserver kandrilox; do
        in_root getent passwd $user >/dev/null || fail "no user $user"
    done
    [ -L "$root/etc/systemd/system/multi-user.target.wants/lockserver.service" ] ||
        fail "lockserver.service is not enabled at its installation"
    grep -q "^ /etc/default/lockserver " <<<"$(in_root dpkg-query -W -f='${Conffiles}\n' kandrilox-lockserver)" ||
        fail "/etc/default/lockserver is no conffile once installed"
    [ "$(owner '%U:%G %a' /etc/kandrilox/stations)" = "root:kandrilox 750" ] ||
        fail "/etc/kandrilox/stations is $(owner '%U:%G %a' /etc/kandrilox/stations)"

    # The installed lockserver and a station made by kandrilox-station serve a check-in.
    mkdir -p "$root/var/lib/lockserver" && in_root chown lockserver: /var/lib/lockserver
    as_user lockserver lockserver --database sqlite:/var/lib/lockserver/lock.db rooms add 101-103 >/dev/null
    serve lockserver lockserver --listen 127.0.0.1:0 --database sqlite:/var/lib/lockserver/lock.db \
        2>"$root/lockserver.log" &
    pids+=($!)
    local lockport
    lockport=$(port_of listening "$root/lockserver.log")

    local created
    created=$(in_root kandrilox-station create front1 --port 0 --server "127.0.0.1:$lockport" --metrics 0 2>&1) && 
        fail "port 0 was taken for a front-desk port"
    created=$(in_root kandrilox-station create front1 --port 17800 --server "127.0.0.1:$lockport" --metrics 0) ||
        fail "kandrilox-station create failed: $created"
    grep -q "^Then: systemctl enable --now kandrilox@front1$" <<<"$created" || fail "create names no next command: $created"
    [ "$(owner '%U:%G %a' /etc/kandrilox/stations/front1.ini)" = "root:kandrilox 640" ] || fail "front1.ini's owner or mode"
    [ ! -e "$root/etc/kandrilox/stations/front1.key" ] || fail "a station of a keyless lockserver got a key"
    # A station of a lockserver elsewhere: a new key, its line to take there, TLS.
    created=$(in_root kandrilox-station create front9 --port 17809 --server 192.0.2.1:2008 \
        --tls-fingerprint "$(printf '%064d' 7)") || fail "create front9 failed: $created"
    grep -q "^front9 [0-9a-f]\{64\}$" <<<"$created" || fail "create printed no key line: $created"
    [ "$(owner '%U:%G %a' /etc/kandrilox/stations/front9.key)" = "kandrilox:kandrilox 600" ] || fail "front9.key's owner or mode"
    grep -qx "KeyFile=/etc/kandrilox/stations/front9.key" "$root/etc/kandrilox/stations/front9.ini" &&
        grep -qx "Tls=1" "$root/etc/kandrilox/stations/front9.ini" && grep -qx "ServerIp=192.0.2.1" "$root/etc/kandrilox/stations/front9.ini" ||
        fail "front9's settings: $(cat "$root/etc/kandrilox/stations/front9.ini")"
    [ "$(owner '%U:%G' /var/lib/kandrilox/front1)" = "kandrilox:kandrilox" ] || fail "front1's folder's owner"
    [ ! -e "$root/var/lib/kandrilox/front1/Kandrilox.ini" ] || fail "the folder has settings of its own"
    in_root kandrilox-station create front1 --port 17801 --server 127.0.0.1 >/dev/null 2>&1 && fail "front1 was made twice"
    in_root kandrilox-station create front2 --port 17800 --server 127.0.0.1 >/dev/null 2>&1 && fail "port 17800 was taken twice"
    local rc=0
    in_root kandrilox-station create front2 --port 17801 --server 192.0.2.1 >/dev/null 2>&1 || rc=$?
    [ $rc -eq 2 ] || fail "a remote lockserver without a fingerprint gave $rc, not 2"
    local stations
    stations=$(in_root kandrilox-station list)
    grep -q "^front1 *17800 *127.0.0.1:$lockport *no " <<<"$stations" || fail "list: $stations"

    # What the unit runs, as its user: the start and the check of the reload.
    local unit=$root/lib/systemd/system/kandrilox@.service start check
    start=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/%i/front1/g; s/ \$KANDRILOX_OPTIONS//')
    check=$(sed -n 's/^ExecReload=\(.*--check.*\)/\1/p' "$unit" | sed 's/%i/front1/g; s/ \$KANDRILOX_OPTIONS//')
    as_user kandrilox "$(sed -n 's/^ExecStartPre=//p' "$unit" | sed 's/%i/front1/g' | cut -d' ' -f1)" prepare front1
    [ -f "$root/var/lib/kandrilox/front1/Db/EncodeMsg.ini" ] || fail "prepare made no Db/EncodeMsg.ini"
    # shellcheck disable=SC2086 # the unit's words
    as_user kandrilox $check >"$root/check.out" 2>&1 || fail "the station's check failed: $(cat "$root/check.out")"
    # shellcheck disable=SC2086
    serve kandrilox $start --port 0 --metrics 0 >"$root/station.out" 2>"$root/station.log" &
    pids+=($!)
    local port
    port=$(port_of listening "$root/station.log")

    # shellcheck disable=SC2046
    apt_in_root install $(debs kandrilox-tools kandrilox-pmslink kandrilox)
    as_user kandrilox hotellock-card --ini /etc/kandrilox/stations/front1.ini place --serial 12345678 >/dev/null
    local reply
    reply=$(in_root frontdesk --port "$port" checkin 101 Li "2026-12-11 14:00:00" "2026-12-13 12:00:00")
    [[ $reply == "result 0 "* ]] || fail "check-in answered: $reply ($(cat "$root/station.log"))"
    grep -q "Room=101" <<<"$(in_root lockserver --database sqlite:/var/lib/lockserver/lock.db records)" ||
        fail "the check-in is not in the lock database"
    grep -q $'\tGuest check in ok\t' "$root/station.out" || fail "no log row for the check-in"
    [ -f "$root/var/lib/kandrilox/front1/encoder-card.bin" ] || fail "the card slot is not in the station's folder"
    in_root pmslink --version >/dev/null || fail "the installed pmslink does not run"
    in_root kandrilox --version >/dev/null || fail "the installed kandrilox does not run"
    [ ! -L "$root/etc/systemd/system/multi-user.target.wants/pmslink.service" ] || fail "pmslink was enabled unasked"
    stop_all

    # remove keeps the station's folder; the station's enable state goes with purge.
    in_root kandrilox-station remove front1 >/dev/null || fail "remove failed"
    [ ! -e "$root/etc/kandrilox/stations/front1.ini" ] && [ -d "$root/var/lib/kandrilox/front1" ] ||
        fail "remove did not remove the settings, or removed the folder"
    in_root kandrilox-station create front3 --port 17803 --server 127.0.0.1 >/dev/null
    # What systemctl enable makes (no systemd runs here).
    local wants=$root/etc/systemd/system/multi-user.target.wants
    mkdir -p "$wants"
    ln -s /lib/systemd/system/kandrilox@.service "$wants/kandrilox@front3.service"
    ln -s /lib/systemd/system/pmslink.service "$wants/pmslink.service"
    echo "# edited" >>"$root/etc/default/lockserver"

    apt_in_root remove kandrilox kandrilox-tools kandrilox-pmslink kandrilox-station kandrilox-lockserver
    [ -f "$root/etc/default/lockserver" ] && [ -f "$root/etc/kandrilox/stations/front3.ini" ] ||
        fail "remove took the configuration"
    apt_in_root purge kandrilox-pmslink kandrilox-station kandrilox-lockserver
    for gone in /etc/default/lockserver /etc/default/pmslink /etc/kandrilox/stations \
        /etc/systemd/system/multi-user.target.wants/lockserver.service \
        /etc/systemd/system/multi-user.target.wants/pmslink.service \
        /etc/systemd/system/multi-user.target.wants/kandrilox@front3.service; do
        [ ! -e "$root$gone" ] && [ ! -L "$root$gone" ] || fail "purge left $gone"
    done
    [ -f "$root/var/lib/lockserver/lock.db" ] && [ -d "$root/var/lib/kandrilox/front1" ] ||
        fail "purge removed the records or the stations' folders"
    echo "install ok: $reply"
}

# --- cmake --install -------------------------------------------------------

# The absolute paths a unit names: its commands, options files and documents.
unit_paths() {
    sed -n 's/^\(ExecStart\|ExecStartPre\|ExecReload\|EnvironmentFile\|ConditionPathExists\)=//p' "$1" |
        tr ' ' '\n' | sed -n 's/^[-@+!:]*\(\/[^ ]*\)$/\1/p'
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
        # Files the administrator writes: optional options files ("-") and the
        # station's settings, which kandrilox-station create makes.
        optional=$(sed -n 's/^EnvironmentFile=-//p' <<<"$text")$'\n'$sysconf/kandrilox/stations/front1.ini
        for path in $(unit_paths <(echo "$text")); do
            names=$((names + 1))
            if grep -qxF -- "$path" <<<"$optional"; then
                [[ $path == "$sysconf/"* ]] || fail "prefix $prefix: $unit names $path outside $sysconf"
            elif [[ -n $state && $path == "/var/lib/$state"* ]]; then
                : # made by systemd (StateDirectory=)
            elif [[ $path == /bin/kill ]]; then
                : # the system's
            else
                [ -e "$dest$path" ] || fail "prefix $prefix: $unit names $path, which is not installed"
            fi
        done
        grep -q "^ExecStart=$prefix/sbin/" "$dest$unitdir/$unit" || fail "prefix $prefix: $unit starts no program of $prefix/sbin"
        for page in $(sed -n 's/^Documentation=//p' "$dest$unitdir/$unit" | grep -o 'man:[^ ]*'); do
            local name=${page#man:} section
            section=${name##*(}
            section=${section%)}
            name=${name%(*}
            [ -f "$dest$prefix/share/man/man$section/$name.$section.gz" ] ||
                fail "prefix $prefix: $unit names the manual page $name($section), which is not installed"
        done
    done
    [ $names -ge 14 ] || fail "prefix $prefix: only $names paths found in the units"
    for path in "$dest$prefix"/bin/* "$dest$prefix"/sbin/* "$dest$prefix"/lib/kandrilox/*; do
        [ -e "$path" ] || fail "prefix $prefix: ${path#"$dest"} is a broken link"
    done
    zcat "$dest$prefix/share/man/man8/lockserver.8.gz" | grep -qF "$sysconf/default/lockserver" ||
        fail "prefix $prefix: lockserver(8) does not name $sysconf/default/lockserver"

    # kandrilox-station finds the shipped files from where it is installed.
    "$dest$prefix/sbin/kandrilox-station" "$dest/station" 2>/dev/null ||
        fail "prefix $prefix: kandrilox-station failed"
    [ -f "$dest/station/Kandrilox.ini" ] || fail "prefix $prefix: kandrilox-station made no Kandrilox.ini"
    grep -qF "sysconf=\${KANDRILOX_SYSCONFDIR:-$sysconf/kandrilox}" "$dest$prefix/lib/kandrilox/kandrilox-station" ||
        fail "prefix $prefix: kandrilox-station does not look in $sysconf/kandrilox"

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
build) build_packages ;;
contents) check_contents ;;
lintian) check_lintian ;;
units) check_units ;;
install) check_install ;;
layout) check_layout ;;
*) fail "unknown step $step" ;;
esac
