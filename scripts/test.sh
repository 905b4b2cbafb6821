#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, fuzz targets included), builds the board
# build with warnings as errors, and runs every test, each in its own
# process (a failed test once more); then builds everything again with ThreadSanitizer (build/ci-tsan,
# no fuzz targets) and runs the tests there (TSAN=0 leaves that out).
# Non-zero exit on any failure.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/ci}
TSAN_BUILD=${TSAN_BUILD_DIR:-build/ci-tsan}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DUNIT_SANITIZE=ON -DUNIT_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# The board build (unit paths as they stand, no host stand-ins) must build
# without a warning; it has no tests of its own.
cmake -S . -B "$BUILD-board" -G Ninja \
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
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --no-tests=error $RETRY "$@"

if [ "${TSAN:-1}" != 0 ]; then
    cmake -S . -B "$TSAN_BUILD" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DUNIT_TSAN=ON -DUNIT_BENCH=OFF >/dev/null
    cmake --build "$TSAN_BUILD" -j "$JOBS"
    # A race in the test or in a program it starts fails the test; the
    # suppressions name outside libraries only. The unit's tasks run until
    # the process ends and are never joined: no thread-leak reports.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:report_thread_leaks=0:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp}
    ctest --test-dir "$TSAN_BUILD" -j "$JOBS" --output-on-failure --no-tests=error $RETRY "$@"
fi
