#!/usr/bin/env bash
# The README's scripts where they must refuse to go on or hold back:
#   ci-postgres  under CI=true, scripts/test.sh fails when PostgreSQL cannot
#                start (here: no PostgreSQL programs), before it builds anything;
#   ci-store-database BUILD_DIR
#                under CI=true, a records-store test fails when the PostgreSQL
#                it is given cannot make it a database; without CI it skips;
#   run-store    scripts/run.sh does not go on against another program that
#                holds the records store's port;
#   run-targets BUILD_DIR
#                scripts/run.sh builds every program of the README's program
#                folder and no test or benchmark, and installs no test stack.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'kill $holder 2>/dev/null; rm -rf "$scratch"' EXIT
holder=

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case "${1:-}" in
ci-postgres)
    CI=true PG_BIN="$scratch/no-postgresql" KANDRILOX_TEST_POSTGRES_DIR="$scratch/pg" \
        timeout 120 "$root/scripts/test.sh" >"$scratch/out" 2>&1
    rc=$?
    cat "$scratch/out"
    [ $rc -ne 0 ] || fail "scripts/test.sh went on without PostgreSQL under CI=true"
    [ $rc -ne 124 ] || fail "scripts/test.sh did not stop at once"
    grep -q "PostgreSQL could not start: under CI" "$scratch/out" || fail "no word of the failed cluster"
    ;;
ci-store-database)
    build=${2:?the build folder}
    # Nothing listens on port 1: no database can be made there.
    url=postgresql://kandrilox@127.0.0.1:1/postgres
    filter='Backends/ClientDataSetTest.*/postgresql'
    KANDRILOX_TEST_POSTGRES_URL=$url CI=true timeout 120 "$build/tests/test_store" --gtest_filter="$filter" \
        >"$scratch/ci" 2>&1
    rc=$?
    cat "$scratch/ci"
    [ $rc -ne 0 ] || fail "the store tests passed under CI=true without a database"
    [ $rc -ne 124 ] || fail "the store tests did not end"
    grep -q "cannot give this test a database" "$scratch/ci" || fail "no word of the missing database"
    grep -q "SKIPPED" "$scratch/ci" && fail "a test skipped under CI=true"
    env -u CI KANDRILOX_TEST_POSTGRES_URL=$url timeout 120 "$build/tests/test_store" --gtest_filter="$filter" \
        >"$scratch/dev" 2>&1
    rc=$?
    cat "$scratch/dev"
    [ $rc -eq 0 ] || fail "without CI the store tests gave $rc instead of skipping"
    grep -q "SKIPPED" "$scratch/dev" || fail "without CI the store tests did not skip"
    ;;
run-targets)
    build=${2:?the build folder}
    [ -f "$build/build.ninja" ] || { echo "SKIP: $build is not a Ninja build"; exit 77; }
    targets=$("$root/scripts/run.sh" --print-targets) || fail "scripts/run.sh --print-targets failed"
    # Every program of the README's program-folder table.
    programs=$(sed -n '/^## What is in the program folder/,/^## /s/^| `\([a-z-]*\)` |.*/\1/p' "$root/README.md")
    [ "$(wc -w <<<"$programs")" -ge 7 ] || fail "the README's program-folder table lists only: $programs"
    for program in $programs; do
        [[ " $targets " == *" $program "* ]] || fail "scripts/run.sh does not build $program"
    done
    # What it installs to run: no test stack.
    run_packages=$("$root/scripts/deps.sh" run --print)
    for package in postgresql xvfb lintian libgtest-dev prometheus mmdebstrap; do
        [[ " $run_packages " != *" $package "* ]] || fail "scripts/run.sh installs $package"
    done
    for package in postgresql xvfb lintian prometheus debhelper; do
        [[ " $("$root/scripts/deps.sh" test --print) " == *" $package "* ]] || fail "scripts/test.sh does not install $package"
    done
    # Every command those targets need, dependencies included, read from the
    # build graph: none compiles or links anything of tests/ or bench/.
    # shellcheck disable=SC2086
    ninja -C "$build" -t commands $targets >"$scratch/commands" || fail "ninja does not know: $targets"
    for program in kandrilox kandrilox-nox; do
        grep -q -- "-o bin/$program " "$scratch/commands" || fail "the commands do not link $program"
    done
    if grep -E "$root/(tests|bench)/|-o (tests|bench)/" "$scratch/commands" >"$scratch/extra"; then
        head -n 5 "$scratch/extra"
        fail "scripts/run.sh builds tests or benchmarks"
    fi
    ;;
run-store)
    # scripts/run.sh has the records store on its fixed port 2008: hold that
    # port with another lockserver, of another folder (if some other program
    # holds it already, that does as well).
    bin=${KANDRILOX_BIN_DIR:?the program folder}
    "$bin/lockserver" --listen 127.0.0.1:2008 --database "sqlite:$scratch/other.db" 2>"$scratch/holder" &
    holder=$!
    for _ in $(seq 100); do
        grep -q "^listening on" "$scratch/holder" && break
        kill -0 $holder 2>/dev/null || break
        sleep 0.1
    done
    timeout 120 "$root/scripts/run.sh" --no-build >"$scratch/out" 2>&1
    rc=$?
    cat "$scratch/out"
    [ $rc -eq 1 ] || fail "scripts/run.sh gave $rc, not 1"
    grep -q "records store could not listen on 127.0.0.1:2008" "$scratch/out" || fail "no word of the taken port"
    grep -q "front desk on port 7800" "$scratch/out" && fail "scripts/run.sh announced a records store it does not run"
    ;;
*)
    echo "usage: $0 ci-postgres|ci-store-database BUILD_DIR|run-store|run-targets BUILD_DIR" >&2
    exit 2
    ;;
esac
echo PASS
