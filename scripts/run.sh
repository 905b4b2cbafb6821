#!/bin/sh
# Runs the unit on the simulated board, in this terminal: the simulator's
# console reads your commands (type help) and prints their answers and one
# event line for each change a person would see; the unit's own output goes
# to a time-stamped log under the unit root (unit-log shows it, follow unit
# streams it). Ctrl-C (or the console command quit) ends both.
#
#   scripts/run.sh [unit] [--interleave]       indoor_app on the simulated indoor unit
#   scripts/run.sh gateway [--interleave]      gateway_bridge on the simulated gateway device
#   scripts/run.sh pair                         (as root) a master indoor unit and its IP slave, each on a
#                                               simulated board of its own, on one console: a line
#                                               "2: <command>" goes to the slave's simulator, any other
#                                               line (or "1: <command>") to the master's; every answer
#                                               and event line is led by "1| " or "2| "
#   scripts/run.sh camera                       (as root) indoor_app as for unit, with two simulated ONVIF
#                                               cameras (tools/ip_camera) beside it: "Front Door" at
#                                               198.18.0.2 (profiles 640x480 and 1280x720) and "Garage"
#                                               at 198.18.0.3, user admin, password tivok, each with its
#                                               video over RTSP; their request logs are sim/camera-2.log
#                                               and sim/camera-3.log
#   scripts/run.sh gateways                     (as root) two gateways, each gateway_bridge on a simulated
#                                               gateway device of its own with eth0 198.18.0.1 and .2 and
#                                               name lists that reach each other ("101" is behind gateway
#                                               2, "201" behind gateway 1), on one console as for pair
#
#   --interleave     show the unit's output and the simulator's whole log in the terminal too
#   --no-build       run what BUILD_DIR holds as it is (no package check, no build)
#   --fresh          start from a new unit root: the one of an earlier run (kept between runs,
#                    with its settings, call records and clips) is removed first
#   UNIT_ROOT        the unit's files (default: .unit-root, or .gateway-root, in the checkout;
#                    for pair: .pair-root, for gateways: .gateways-root, with the units in 1/ and 2/)
#   UNIT_TIME_SCALE  run unit time faster (default 1)
#   UNIT_NETNS=0     as root, do not give the unit a network of its own
#   BUILD_DIR        the build tree (default build/run)
#
# As root, indoor_app runs in a network namespace of its own with a wlan0
# (198.18.0.1), and a second namespace with 198.18.0.2 is there for the test
# peer tools/udp_peer; both go when the unit ends. Otherwise the unit runs
# without a wlan0 and its UDP channels are off (it says so and goes on).
# gateway_bridge gets the same with eth0 (its UDP link to peer gateways;
# udp_peer --bridge plays one).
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
FRESH=0
for arg in "$@"; do
    case "$arg" in
        unit|gateway|pair|gateways|camera) MODE=$arg ;;
        --interleave) FOLLOW=all ;;
        --no-build) BUILD_IT=0 ;;
        --fresh) FRESH=1 ;;
        -h|--help) sed -n '2,/^set -eu/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "usage: scripts/run.sh [unit|gateway|pair|gateways|camera] [--interleave] [--no-build] [--fresh]" >&2; exit 2 ;;
    esac
done

# --fresh: the root of an earlier run goes. Only a folder that is a unit root
# (the sim/ or mnt/ folder a run makes) is removed; anything else is left
# alone with a word.
fresh_root() {
    [ "$FRESH" = 1 ] || return 0
    [ -e "$1" ] || return 0
    if [ -d "$1" ] && { [ -d "$1/sim" ] || [ -d "$1/mnt" ] || [ -d "$1/1/mnt" ]; }; then
        say "--fresh: removing the unit root $1 of an earlier run"
        rm -rf -- "$1"
    else
        say "--fresh: $1 is not a unit root (no sim/ or mnt/ in it): left as it is" >&2
        exit 2
    fi
}

case "$MODE" in
    unit) PROGRAM=base/indoor_app; TARGET=indoor_app; SIM_ARGS=""
          DEFAULT_ROOT=$TOP/.unit-root; STOP=TERM ;;
    camera) PROGRAM=base/indoor_app; TARGET=indoor_app; SIM_ARGS=""
          DEFAULT_ROOT=$TOP/.camera-root; STOP=TERM
          if [ "$(id -u)" -ne 0 ]; then echo "run.sh: camera needs root (namespaces for the cameras)" >&2; exit 2; fi ;;
    pair) PROGRAM=base/indoor_app; TARGET=indoor_app; SIM_ARGS=""
          DEFAULT_ROOT=$TOP/.pair-root; STOP=TERM
          if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null 2>&1; then
              say "pair needs root and the ip program: the two units meet in network namespaces" >&2
              exit 2
          fi ;;
    # gateway_bridge outlives SIGTERM and SIGINT by design (they only stop its links).
    gateway) PROGRAM=gateway_bridge/gateway_bridge; TARGET=gateway_bridge; SIM_ARGS=--gateway
             DEFAULT_ROOT=$TOP/.gateway-root; STOP=KILL ;;
    gateways) PROGRAM=gateway_bridge/gateway_bridge; TARGET=gateway_bridge; SIM_ARGS=--gateway
              DEFAULT_ROOT=$TOP/.gateways-root; STOP=KILL
              if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null 2>&1; then
                  say "gateways needs root and the ip program: the two gateways meet in network namespaces" >&2
                  exit 2
              fi ;;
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
    cmake --build "$BUILD" --target "$TARGET" unit_sim make_io_default io_default_file ui_res make_ring_tunes ring_tunes udp_peer download_client file_server \
        download_request asound_module_unit_sound
    say "build done"
elif [ ! -x "$BUILD/$PROGRAM" ] || [ ! -x "$BUILD/tools/unit_sim/unit_sim" ]; then
    say "$BUILD holds no $TARGET or unit_sim: run without --no-build first" >&2
    exit 2
fi

if [ "$MODE" = pair ] || [ "$MODE" = gateways ]; then
    PAIR_ROOT=${UNIT_ROOT:-$DEFAULT_ROOT}
    fresh_root "$PAIR_ROOT"
    NETNS="pair-$$"
    SIMS=""
    cleanup_pair() {
        for p in $SIMS; do kill "$p" 2>/dev/null || true; done
        wait 2>/dev/null || true
        scripts/netns.sh down "$NETNS" >/dev/null 2>&1 || true
        rm -f "$PAIR_ROOT/in1" "$PAIR_ROOT/in2" "$PAIR_ROOT/ack1" "$PAIR_ROOT/ack2"
    }
    trap cleanup_pair EXIT
    trap 'exit 130' INT TERM
    if [ "$MODE" = gateways ]; then PAIR_IF=eth0; else PAIR_IF=wlan0; fi
    NETNS_IFNAME=$PAIR_IF scripts/netns.sh up "$NETNS" 2 >/dev/null
    mkdir -p "$PAIR_ROOT"
    rm -f "$PAIR_ROOT/in1" "$PAIR_ROOT/in2"
    mkfifo "$PAIR_ROOT/in1" "$PAIR_ROOT/in2"
    # Unit 1 is the master (parameter 164 = 0), unit 2 an IP slave (4); each
    # has its own serial chip, address and root.
    for n in 1 2; do
        ROOT_N=$PAIR_ROOT/$n
        if [ "$MODE" = gateways ]; then
            say "preparing the gateway root $ROOT_N"
            mkdir -p "$ROOT_N/mnt/nand1-1" "$ROOT_N/mnt/nand1-2"
            # Each gateway's name list reaches a device behind the other one.
            if [ ! -e "$ROOT_N/mnt/nand1-1/data.dat" ]; then
                if [ "$n" = 1 ]; then
                    printf '[Door1][101][8][2][5]\n' > "$ROOT_N/mnt/nand1-1/data.dat"
                    printf '[8][198.18.0.2]\n' > "$ROOT_N/mnt/nand1-1/ip.dat"
                else
                    printf '[Door2][201][9][2][7]\n' > "$ROOT_N/mnt/nand1-1/data.dat"
                    printf '[9][198.18.0.1]\n' > "$ROOT_N/mnt/nand1-1/ip.dat"
                fi
            fi
            scripts/prepare-root.sh "$ROOT_N" "$BUILD"
            rm -f "$ROOT_N/dev/ttyS0"
            say "gateway $n: eth0 198.18.0.$n in namespace $NETNS-$n"
            continue
        fi
        say "preparing the unit root $ROOT_N"
        mkdir -p "$ROOT_N/mnt/nand1-1" "$ROOT_N/mnt/nand1-2"
        if [ ! -e "$ROOT_N/mnt/nand1-1/route.sh" ]; then
            printf '#!/bin/sh\n/sbin/ifconfig lo 127.0.0.1 up\n/sbin/ifconfig wlan0 hw ether 02:00:00:00:00:0%s #mac\n/sbin/ifconfig wlan0 198.18.0.%s up #ip\n/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask\n/sbin/route add default gw 198.18.0.254 dev wlan0 #gateway\n' \
                "$n" "$n" > "$ROOT_N/mnt/nand1-1/route.sh"
            chmod 755 "$ROOT_N/mnt/nand1-1/route.sh"
            printf '#mfg_sn 00000000000%s\r\n#ip_node_id %s\n#dip_set_node_id 0\n' "$n" "$n" > "$ROOT_N/mnt/nand1-1/mfg_sn"
        fi
        scripts/prepare-root.sh "$ROOT_N" "$BUILD"
        rm -f "$ROOT_N/dev/touch_key" "$ROOT_N/dev/ttyS0"
        TABLE=$ROOT_N/mnt/nand1-2/io_data_table.csv
        if [ "$n" = 2 ] && [ ! -e "$TABLE" ]; then
            # The slave's setting, in a copy of the factory file (0x000010a5 is parameter 164).
            sed 's/^\(value=,0x000010a5,\)0x00/\10x04/' "$ROOT_N/mnt/nand1-2/io_data_default_table.csv" > "$TABLE"
        fi
        say "unit $n: wlan0 198.18.0.$n in namespace $NETNS-$n, $( [ "$n" = 1 ] && echo master || echo IP slave )"
    done
    # Commands from a file or a pipe go one at a time: the next only once the
    # unit that took the last one answered it (ok or error), so a session
    # reads the same every time.
    SYNC=0
    [ -t 0 ] || SYNC=1
    rm -f "$PAIR_ROOT/ack1" "$PAIR_ROOT/ack2"
    mkfifo "$PAIR_ROOT/ack1" "$PAIR_ROOT/ack2"
    # Each line of unit n's console led by "n| "; with SYNC, an answer's last
    # line (ok or error) and the console's end also go to its ack pipe.
    tag_lines() {
        while IFS= read -r l; do
            printf '%s| %s\n' "$1" "$l"
            if [ "$SYNC" = 1 ]; then
                case "$l" in ok|"error: "*) echo >"$PAIR_ROOT/ack$1" ;; esac
            fi
        done
        if [ "$SYNC" = 1 ]; then echo >"$PAIR_ROOT/ack$1"; fi
    }
    if [ "$MODE" = gateways ]; then
        say "starting both gateways; \"2: <command>\" goes to gateway 2's console, other lines to gateway 1's"
    else
        say "starting both units; \"2: <command>\" goes to the slave's console, other lines to the master's"
    fi
    for n in 1 2; do
        # Serial numbers 64e5d4c3b2a1 (master) and 745544332211 (slave).
        if [ "$n" = 1 ]; then CHIP=01A1B2C3D4E506FF; else CHIP=0011223344550700; fi
        if [ "$MODE" = gateways ]; then FIRST=""; else FIRST="serial $CHIP"; fi
        # shellcheck disable=SC2086
        ( UNIT_ROOT=$PAIR_ROOT/$n HOME=$PAIR_ROOT/$n/ "$BUILD/tools/unit_sim/unit_sim" --root "$PAIR_ROOT/$n" --brief \
              $SIM_ARGS ${FIRST:+--command "$FIRST"} --stop-signal "$STOP" \
              --run ip netns exec "$NETNS-$n" "$BUILD_ABS/$PROGRAM" < "$PAIR_ROOT/in$n" 2>&1 |
              tag_lines "$n" ) &
        SIMS="$SIMS $!"
    done
    # A unit that ended on its own leaves its pipe without a reader: a line
    # for it then fails rather than ending this script.
    trap '' PIPE
    exec 3>"$PAIR_ROOT/in1" 4>"$PAIR_ROOT/in2" 5<>"$PAIR_ROOT/ack1" 6<>"$PAIR_ROOT/ack2"
    while IFS= read -r line; do
        case "$line" in
            2:*) to=2; command=${line#2:} ;;
            1:*) to=1; command=${line#1:} ;;
            *) to=1; command=$line ;;
        esac
        command=$(printf '%s' "$command" | sed 's/^ *//')
        # quit (or exit), to either unit, ends the whole set-up: both
        # simulators stop, then their namespaces go.
        case "$command" in
            quit|exit|"quit "*|"exit "*|"quit#"*|"exit#"*)
                say "quit: ending both $( [ "$MODE" = gateways ] && echo gateways || echo units )"
                printf 'quit\n' >&3 || true
                printf 'quit\n' >&4 || true
                break ;;
        esac
        if [ "$SYNC" = 1 ]; then
            case "$command" in ""|"#"*) continue ;; esac
        fi
        if [ "$to" = 2 ]; then printf '%s\n' "$command" >&4 || say "unit 2 has ended"
        else printf '%s\n' "$command" >&3 || say "unit 1 has ended"; fi
        if [ "$SYNC" = 1 ]; then
            if [ "$to" = 2 ]; then read -r _ <&6; else read -r _ <&5; fi
        fi
    done
    exec 3>&- 4>&-
    wait
    exit 0
fi

UNIT_ROOT=${UNIT_ROOT:-$DEFAULT_ROOT}
fresh_root "$UNIT_ROOT"
export UNIT_ROOT
# The business log lives under HOME: keep it inside the unit root (gateway_bridge
# puts its path right after HOME, so HOME ends with a slash).
export HOME="$UNIT_ROOT/"
say "preparing the unit root $UNIT_ROOT"
if [ "$MODE" = gateway ]; then
    # The gateway's network script (eth0) and parameters for 198.18.0.1.
    scripts/prepare-root.sh "$UNIT_ROOT" "$BUILD" --gateway 1
else
    scripts/prepare-root.sh "$UNIT_ROOT" "$BUILD"
fi
# The unit's alsa-lib finds the simulated sound cards through this file.
export ALSA_CONFIG_PATH="$UNIT_ROOT/sim/asound.conf"

# A socket or serial-port link left by an earlier run must not be mistaken for
# the new simulator (an old link may name a pseudo-terminal that is now another one's).
rm -f "$UNIT_ROOT/dev/touch_key" "$UNIT_ROOT/dev/ttyS0"

NETNS=""
RUN_PREFIX=""
CAMERA_PIDS=""
if [ "$MODE" = camera ]; then
    NETNS="run-$$"
    scripts/netns.sh up "$NETNS" 3 >/dev/null
    RUN_PREFIX="ip netns exec $NETNS-1"
    # The distribution's python3: the cameras' RTSP servers need its GObject introspection.
    ip netns exec "$NETNS-2" /usr/bin/python3 tools/ip_camera/ip_camera.py --ip 198.18.0.2 --name "Front Door" \
        --profiles 640x480,1280x720 > "$UNIT_ROOT/sim/camera-2.log" 2>&1 &
    CAMERA_PIDS="$!"
    ip netns exec "$NETNS-3" /usr/bin/python3 tools/ip_camera/ip_camera.py --ip 198.18.0.3 --name "Garage" \
        > "$UNIT_ROOT/sim/camera-3.log" 2>&1 &
    CAMERA_PIDS="$CAMERA_PIDS $!"
    # The unit's first search must find them listening.
    tries=0
    until grep -q "ip_camera: ready" "$UNIT_ROOT/sim/camera-2.log" 2>/dev/null &&
          grep -q "ip_camera: ready" "$UNIT_ROOT/sim/camera-3.log" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 300 ]; then say "the simulated cameras did not start (sim/camera-2.log, sim/camera-3.log)"; break; fi
        sleep 0.1
    done
    say "unit network: wlan0 198.18.0.1 in namespace $NETNS-1; cameras \"Front Door\" 198.18.0.2 and \"Garage\" 198.18.0.3"
    say "  (page-open 54 adds one by search or by address; the README's \"Adding and watching an IP camera\")"
fi
if [ "$MODE" = unit ] || [ "$MODE" = gateway ]; then
    if [ "$MODE" = unit ]; then IFACE=wlan0; PEER_HINT=""; else IFACE=eth0; PEER_HINT=" --bridge"; fi
    if [ "$(id -u)" -ne 0 ]; then
        say "unit network: none (run as root for a wlan0 of the unit's own)"
    elif [ "${UNIT_NETNS:-1}" = 0 ]; then
        say "unit network: none (UNIT_NETNS=0)"
    elif ! command -v ip >/dev/null 2>&1; then
        say "unit network: none (the ip program is missing)"
    else
        NETNS="run-$$"
        NETNS_IFNAME=$IFACE scripts/netns.sh up "$NETNS" 2 >/dev/null
        RUN_PREFIX="ip netns exec $NETNS-1"
        say "unit network: $IFACE 198.18.0.1 in namespace $NETNS-1; from another terminal:"
        say "  ip netns exec $NETNS-2 $BUILD_ABS/tools/udp_peer/udp_peer$PEER_HINT   (198.18.0.2, type help)"
        if [ "$MODE" = unit ]; then
            say "  ip netns exec $NETNS-2 $BUILD_ABS/tools/udp_peer/udp_peer --switch --iface wlan0   (device search)"
        fi
    fi
fi

cleanup() {
    for pid in $CAMERA_PIDS; do kill "$pid" 2>/dev/null || true; done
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
