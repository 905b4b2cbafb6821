#!/bin/sh
# A fuzz campaign: builds the libFuzzer targets (clang, ASan and UBSan) and
# runs each for a chosen time, one after another.
#   scripts/fuzz.sh [-t SECONDS] [--merge] [TARGET...]
#     -t SECONDS  time per target (default 600)
#     --merge     fold the inputs that found new coverage into the committed
#                 seeds (tests/fuzz/corpus/<target>), minimised
#     TARGET      fuzz_<name> (default: every target)
# Each target grows its corpus in <build>/fuzz-campaign/<target>, started from
# the seeds. A crash, leak or time-out is copied into the seeds as
# tests/fuzz/corpus/<target>/crash-<sum> (a regression input that ctest runs
# from then on) and the script ends non-zero. BUILD_DIR names the build tree
# (default build/fuzz).
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)

seconds=600
merge=0
targets=""
while [ $# -gt 0 ]; do
    case "$1" in
    -t) seconds=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets="$targets $1"; shift ;;
    esac
done

BUILD=${BUILD_DIR:-build/fuzz}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DUNIT_SANITIZE=ON -DUNIT_FUZZ=ON >/dev/null
[ -n "$targets" ] || targets=$(sed -n 's/^unit_fuzz(\([a-z0-9_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target $targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=""
for t in $targets; do
    exe="$top/$BUILD/tests/fuzz/$t"
    seeds="$top/tests/fuzz/corpus/$t"
    work="$top/$BUILD/fuzz-campaign/$t"
    mkdir -p "$work" "$seeds" "$work/findings"
    echo "== $t: ${seconds} s"
    # In its own folder, so that the fuzzer's files never land in the tree.
    if (cd "$work/findings" && "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 \
            -print_final_stats=1 -artifact_prefix="$work/findings/" "$work" "$seeds" >"$work/log" 2>&1); then
        grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$work/log" | sed 's/^/   /'
    else
        echo "   FAILED: see $work/log"
        failed="$failed $t"
    fi
    for f in "$work"/findings/crash-* "$work"/findings/leak-* "$work"/findings/timeout-* "$work"/findings/oom-*; do
        [ -f "$f" ] || continue
        sum=$(sha1sum "$f" | cut -c1-16)
        cp "$f" "$seeds/crash-$sum"
        echo "   regression input: tests/fuzz/corpus/$t/crash-$sum"
        rm -f "$f"
    done
    if [ "$merge" = 1 ]; then
        (cd "$work/findings" && "$exe" -merge=1 "$seeds" "$work" >"$work/merge.log" 2>&1) &&
            echo "   seeds now $(ls "$seeds" | wc -l) files"
    fi
done
if [ -n "$failed" ]; then
    echo "targets that failed:$failed"
    exit 1
fi
echo "every target ran ${seconds} s without a finding"
