#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, fuzz targets included), builds the board
# build with warnings as errors, and runs every test, each in its own
# process (a failed test once more); then builds everything again with
# ThreadSanitizer (build/ci-tsan, no fuzz targets) and runs the tests there
# (TSAN=0 leaves that out).
# Test programs of parsers, tables and formats (ONE_THREAD in their
# folder's CMakeLists.txt) run in the first pass only.
# Each test's wall and CPU time goes to <build>/test-costs.txt; the 20
# costliest of each pass, the passes' totals and the tests that needed their
# second run are printed at the end, every test sorted in
# <build>/test-costs-sorted.txt. The compilers run under ccache where it is
# installed (CCACHE=0 leaves it out), so a second clone on the same machine
# builds from the cache.
# Non-zero exit on any failure.
set -eu
cd "$(dirname "$0")/.."
start=$(date +%s)

scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/ci}
TSAN_BUILD=${TSAN_BUILD_DIR:-build/ci-tsan}
JOBS=${JOBS:-$(nproc)}
# Most tests spend most of their time waiting for a unit's time to pass or a
# peer to answer: twice as many run at once as there are processors, so the
# processors stay busy (TEST_JOBS sets another number).
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
LAUNCHER=""
if [ "${CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
    LAUNCHER="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    # The trees' precompiled headers are cached too.
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
    # Paths inside the checkout are hashed relative to it, and the build
    # folder is not hashed, so a second clone elsewhere on the machine builds
    # from the cache (no compile line names the clone: the tests find their
    # trees at run time).
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
    # The tests' precompiled header is hashed by the sum of what it is made
    # of (scripts/pch_sum.py), not by its file, which names the checkout.
    export CCACHE_PCH_EXTSUM="${CCACHE_PCH_EXTSUM:-1}"
fi
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja $LAUNCHER \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DUNIT_SANITIZE=ON -DUNIT_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# The board build (unit paths as they stand, no host stand-ins) must build
# without a warning; it has no tests of its own.
# shellcheck disable=SC2086
cmake -S . -B "$BUILD-board" -G Ninja $LAUNCHER \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror \
    -DUNIT_BOARD=ON -DUNIT_TESTS=OFF -DUNIT_BENCH=OFF >/dev/null
cmake --build "$BUILD-board" -j "$JOBS"

# A test that fails is run once more, and fails the run only when it fails
# again (RETRY= turns that off): the suite runs many units at once on a
# shared host, and a second failure tells a fault from a stall. The log keeps
# the output of every failed run, so a test that needed its second run shows.
RETRY=${RETRY-"--repeat until-pass:2"}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/tests/lsan.supp}

# The costs of one pass (test_cost's lines: name, exit status, wall, user
# and system seconds), sorted by wall time, the costliest first.
costs() {
    [ -s "$1/test-costs.txt" ] || return 0
    sort -k3,3 -g -r "$1/test-costs.txt" |
        awk '{ printf "%9.2f %9.2f %9.2f %4d  %s\n", $3, $4, $5, $2, $1 }' >"$1/test-costs-sorted.txt"
}
report() {
    [ -s "$1/test-costs-sorted.txt" ] || return 0
    echo "== $2: the 20 costliest tests (every one in $1/test-costs-sorted.txt)"
    echo "   wall s    user s  system s exit  test"
    head -n 20 "$1/test-costs-sorted.txt"
    awk '{ n++; w += $1; u += $2; s += $3 } END {
        printf "   %d runs: %.0f s of wall time in all, %.0f s user, %.0f s system\n", n, w, u, s }' \
        "$1/test-costs-sorted.txt"
    # A test that failed and then passed needed its second run: a fault to
    # find, named here.
    awk '$4 != 0 { bad[$5] = 1 } $4 == 0 { good[$5] = 1 }
         END { for (t in bad) if (t in good) print "   needed a second run: " t }' "$1/test-costs-sorted.txt"
}
finish() {
    report "$BUILD" "AddressSanitizer pass"
    [ "${TSAN:-1}" = 0 ] || report "$TSAN_BUILD" "ThreadSanitizer pass"
    echo "== the test command took $(($(date +%s) - start)) s"
}

rm -f "$BUILD/test-costs.txt" "$BUILD/test-costs-sorted.txt" \
    "$TSAN_BUILD/test-costs.txt" "$TSAN_BUILD/test-costs-sorted.txt"
status=0
ctest --test-dir "$BUILD" -j "$TEST_JOBS" --output-on-failure --no-tests=error $RETRY "$@" || status=$?
costs "$BUILD"
if [ "$status" != 0 ]; then
    finish
    exit "$status"
fi

if [ "${TSAN:-1}" != 0 ]; then
    # shellcheck disable=SC2086
    cmake -S . -B "$TSAN_BUILD" -G Ninja $LAUNCHER \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DUNIT_TSAN=ON -DUNIT_BENCH=OFF >/dev/null
    cmake --build "$TSAN_BUILD" -j "$JOBS"
    # A race in the test or in a program it starts fails the test; the
    # suppressions name outside libraries only. The unit's tasks run until
    # the process ends and are never joined: no thread-leak reports.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:report_thread_leaks=0:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp}
    # Programs run many times slower under ThreadSanitizer: the tests' waits
    # of 5 s and more (the most a stall may take) are stretched threefold.
    export UT_PATIENCE=${UT_PATIENCE:-3}
    ctest --test-dir "$TSAN_BUILD" -j "$TEST_JOBS" --output-on-failure --no-tests=error $RETRY "$@" || status=$?
    costs "$TSAN_BUILD"
fi
finish
exit "$status"
