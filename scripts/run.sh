#!/bin/sh
# Runs the unit on the simulated board, in this terminal: the simulator's
# console reads your commands (type help) and prints their answers and one
# event line for each change a person would see; the unit's own output goes
# to a time-stamped log under the unit root (unit-log shows it, follow unit
# streams it). Ctrl-C (or the console command quit) ends both.
#
#   scripts/run.sh [unit] [--interleave]       indoor_app on the simulated indoor unit
#   scripts/run.sh gateway [--interleave]      gateway_bridge on the simulated gateway device
#
#   --interleave     show the unit's output and the simulator's whole log in the terminal too
#   --no-build       run what BUILD_DIR holds as it is (no package check, no build)
#   UNIT_ROOT        the unit's files (default: .unit-root, or .gateway-root, in the checkout)
#   UNIT_TIME_SCALE  run unit time faster (default 1)
#   UNIT_NETNS=0     as root, do not give the unit a network of its own
#   BUILD_DIR        the build tree (default build/run)
#
# As root, indoor_app runs in a network namespace of its own with a wlan0
# (198.18.0.1), and a second namespace with 198.18.0.2 is there for the test
# peer tools/udp_peer; both go when the unit ends. Otherwise the unit runs
# without a wlan0 and its UDP channels are off (it says so and goes on).
#
# Commands may come on standard input from a file or a pipe: each is shown
# after "> " before its answer, "wait <text>" holds the next ones until a line
# holds the text, and the session ends when they run out.
set -eu
cd "$(dirname "$0")/.."
TOP=$(pwd)

say() { echo "run.sh: $*"; }

MODE=unit
FOLLOW=""
BUILD_IT=1
for arg in "$@"; do
    case "$arg" in
        unit|gateway) MODE=$arg ;;
        --interleave) FOLLOW=all ;;
        --no-build) BUILD_IT=0 ;;
        -h|--help) sed -n '2,/^set -eu/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "usage: scripts/run.sh [unit|gateway] [--interleave] [--no-build]" >&2; exit 2 ;;
    esac
done

case "$MODE" in
    unit) PROGRAM=base/indoor_app; TARGET=indoor_app; SIM_ARGS=""
          DEFAULT_ROOT=$TOP/.unit-root; STOP=TERM ;;
    # gateway_bridge outlives SIGTERM and SIGINT by design (they only stop its links).
    gateway) PROGRAM=gateway_bridge/gateway_bridge; TARGET=gateway_bridge; SIM_ARGS=--gateway
             DEFAULT_ROOT=$TOP/.gateway-root; STOP=KILL ;;
esac

BUILD=${BUILD_DIR:-build/run}
case "$BUILD" in /*) BUILD_ABS=$BUILD ;; *) BUILD_ABS=$TOP/$BUILD ;; esac
if [ "$BUILD_IT" = 1 ]; then
    say "checking the Debian packages the build needs (scripts/install-deps.sh)"
    scripts/install-deps.sh
    if [ ! -f "$BUILD/build.ninja" ]; then
        say "configuring the build tree $BUILD (once)"
    fi
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNIT_TESTS=OFF -DUNIT_BENCH=OFF >/dev/null
    say "building $TARGET, unit_sim, download_client, file_server, download_request, udp_peer in $BUILD" \
        "(the first build takes a minute or two)"
    cmake --build "$BUILD" --target "$TARGET" unit_sim make_io_default udp_peer download_client file_server \
        download_request asound_module_unit_sound
    say "build done"
elif [ ! -x "$BUILD/$PROGRAM" ] || [ ! -x "$BUILD/tools/unit_sim/unit_sim" ]; then
    say "$BUILD holds no $TARGET or unit_sim: run without --no-build first" >&2
    exit 2
fi

UNIT_ROOT=${UNIT_ROOT:-$DEFAULT_ROOT}
export UNIT_ROOT
# The business log lives under HOME: keep it inside the unit root (gateway_bridge
# puts its path right after HOME, so HOME ends with a slash).
export HOME="$UNIT_ROOT/"
say "preparing the unit root $UNIT_ROOT"
scripts/prepare-root.sh "$UNIT_ROOT" "$BUILD"
# The unit's alsa-lib finds the simulated sound cards through this file.
export ALSA_CONFIG_PATH="$UNIT_ROOT/sim/asound.conf"

# A socket or serial-port link left by an earlier run must not be mistaken for
# the new simulator (an old link may name a pseudo-terminal that is now another one's).
rm -f "$UNIT_ROOT/dev/touch_key" "$UNIT_ROOT/dev/ttyS0"

NETNS=""
RUN_PREFIX=""
if [ "$MODE" = unit ]; then
    if [ "$(id -u)" -ne 0 ]; then
        say "unit network: none (run as root for a wlan0 of the unit's own)"
    elif [ "${UNIT_NETNS:-1}" = 0 ]; then
        say "unit network: none (UNIT_NETNS=0)"
    elif ! command -v ip >/dev/null 2>&1; then
        say "unit network: none (the ip program is missing)"
    else
        NETNS="run-$$"
        scripts/netns.sh up "$NETNS" 2 >/dev/null
        RUN_PREFIX="ip netns exec $NETNS-1"
        say "unit network: wlan0 198.18.0.1 in namespace $NETNS-1; from another terminal:"
        say "  ip netns exec $NETNS-2 $BUILD_ABS/tools/udp_peer/udp_peer   (198.18.0.2, type help)"
        say "  ip netns exec $NETNS-2 $BUILD_ABS/tools/udp_peer/udp_peer --switch --iface wlan0   (device search)"
    fi
fi

cleanup() {
    [ -n "$NETNS" ] && scripts/netns.sh down "$NETNS" || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "$FOLLOW" ]; then
    say "starting $TARGET on the simulated board; its output is shown here and kept in $UNIT_ROOT/sim/unit.log"
else
    say "starting $TARGET on the simulated board; its output goes to $UNIT_ROOT/sim/unit.log"
    say "  (unit-log shows its last lines, follow unit streams it, follow off stops that)"
fi
say "the simulator's console takes commands now: help lists them, quit or Ctrl-C stops;" \
    "a line \"event ready\" says when the unit takes input"
# The simulator starts the unit once its devices are up and ends it when it stops.
# shellcheck disable=SC2086
"$BUILD/tools/unit_sim/unit_sim" --root "$UNIT_ROOT" $SIM_ARGS --brief ${FOLLOW:+--follow "$FOLLOW"} \
    --stop-signal "$STOP" --run $RUN_PREFIX "$BUILD_ABS/$PROGRAM" || true
