#!/bin/sh
# Runs the unit on the simulated board, in this terminal: the simulator's
# console reads your commands (type help), the unit's output is shown beside
# it. Ctrl-C (or the console command quit) ends both.
#
#   scripts/run.sh            indoor_app on the simulated indoor unit
#   scripts/run.sh gateway    gateway_bridge on the simulated gateway device
#
#   UNIT_ROOT        the unit's files (default: .unit-root, or .gateway-root, in the checkout)
#   UNIT_TIME_SCALE  run unit time faster (default 1)
#   UNIT_NETNS=0     as root, do not give the unit a network of its own
#
# As root, indoor_app runs in a network namespace of its own with a wlan0
# (198.18.0.1), and a second namespace with 198.18.0.2 is there for the test
# peer tools/udp_peer; both go when the unit ends. Otherwise the unit runs
# without a wlan0 and its UDP channels are off (it says so and goes on).
set -eu
cd "$(dirname "$0")/.."
TOP=$(pwd)

MODE=${1:-unit}
case "$MODE" in
    unit) PROGRAM=base/indoor_app; TARGET=indoor_app; SIM_ARGS=""; READY=dev/touch_key
          DEFAULT_ROOT=$TOP/.unit-root; STOP=TERM ;;
    # gateway_bridge outlives SIGTERM and SIGINT by design (they only stop its links).
    gateway) PROGRAM=gateway_bridge/gateway_bridge; TARGET=gateway_bridge; SIM_ARGS=--gateway; READY=dev/ttyS0
             DEFAULT_ROOT=$TOP/.gateway-root; STOP=KILL ;;
    *) echo "usage: scripts/run.sh [gateway]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/run}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNIT_TESTS=OFF -DUNIT_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target "$TARGET" unit_sim make_io_default udp_peer >/dev/null

UNIT_ROOT=${UNIT_ROOT:-$DEFAULT_ROOT}
export UNIT_ROOT
# The business log lives under HOME: keep it inside the unit root (gateway_bridge
# puts its path right after HOME, so HOME ends with a slash).
export HOME="$UNIT_ROOT/"
scripts/prepare-root.sh "$UNIT_ROOT" "$BUILD"

# A socket or serial-port link left by an earlier run must not be mistaken for
# the new simulator (an old link may name a pseudo-terminal that is now another one's).
rm -f "$UNIT_ROOT/dev/touch_key" "$UNIT_ROOT/dev/ttyS0"

NETNS=""
if [ "$MODE" = unit ] && [ "$(id -u)" -eq 0 ] && [ "${UNIT_NETNS:-1}" != 0 ] && command -v ip >/dev/null 2>&1; then
    NETNS="run-$$"
    scripts/netns.sh up "$NETNS" 2 >/dev/null
fi

UNIT_PID=""
cleanup() {
    [ -n "$UNIT_PID" ] && kill -s "$STOP" "$UNIT_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "$NETNS" ] && scripts/netns.sh down "$NETNS" || true
}
trap cleanup EXIT INT TERM

(
    while [ ! -e "$UNIT_ROOT/$READY" ]; do sleep 0.1; done
    if [ -n "$NETNS" ]; then
        exec ip netns exec "$NETNS-1" "$BUILD/$PROGRAM"
    fi
    exec "$BUILD/$PROGRAM"
) &
UNIT_PID=$!

echo "unit root: $UNIT_ROOT   (type help for the simulator's commands, quit or Ctrl-C to stop)"
if [ -n "$NETNS" ]; then
    case "$BUILD" in /*) PEER=$BUILD ;; *) PEER=$TOP/$BUILD ;; esac
    echo "unit network: wlan0 198.18.0.1 in namespace $NETNS-1; from another terminal:"
    echo "  ip netns exec $NETNS-2 $PEER/tools/udp_peer/udp_peer   (198.18.0.2, type help)"
    echo "  ip netns exec $NETNS-2 $PEER/tools/udp_peer/udp_peer --switch --iface wlan0   (device search)"
elif [ "$MODE" = unit ]; then
    echo "unit network: none (run as root for a wlan0 of the unit's own)"
fi
"$BUILD/tools/unit_sim/unit_sim" --root "$UNIT_ROOT" $SIM_ARGS || true
