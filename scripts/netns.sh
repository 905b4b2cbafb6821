#!/bin/sh
# Network namespaces for tests across units: N namespaces, each with one
# interface (wlan0 unless NETNS_IFNAME says otherwise) on a bridge of their
# own. NETNS_IFNAME may list one name per unit, "eth0,wlan0": unit i takes
# the i-th, and the units past the list the last (gateways have eth0,
# indoor units wlan0, on one hub). Nothing is added to the host's own network: the bridge and the veth
# pairs live in a hub namespace, so traffic never leaves the group.
#
#   netns.sh up GROUP N    create GROUP-hub and GROUP-1 .. GROUP-N
#   netns.sh down GROUP    remove them
#   netns.sh gc PREFIX     remove groups PREFIX-<pid>-* whose process has ended
#
# GROUP is PREFIX-<pid of the owner>, so that parallel test processes never
# share names and a group left by a crashed owner is found; "up" runs "gc" of
# its prefix first. Unit i gets ${NETNS_SUBNET:-198.18.0}.i/24 (the range
# reserved for test networks), MAC 02:00:00:00:00:<i in hex>, a multicast
# route on its interface, and lo up. "up" prints one line per unit:
# "<namespace> <address> <mac>". Needs root.
#
# With NETNS_DNS (an IPv4 address) "up" gives each unit namespace its own
# /etc/netns/<namespace>/resolv.conf naming that name server (and the
# resolver options NETNS_DNS_OPTIONS, "timeout:5 attempts:1" say), which
# "ip netns exec" puts in place of /etc/resolv.conf; "down" removes it.
set -eu

IFNAME=${NETNS_IFNAME:-wlan0}
SUBNET=${NETNS_SUBNET:-198.18.0}

die() {
    echo "netns.sh: $*" >&2
    exit 1
}

# Names of existing namespaces.
list() {
    ip netns list 2>/dev/null | while read -r name _rest; do echo "$name"; done
}

# The interface name of unit $1.
ifname_of() {
    i_n=$1
    i_rest=$IFNAME
    while [ "$i_n" -gt 1 ] && [ "$i_rest" != "${i_rest#*,}" ]; do
        i_rest=${i_rest#*,}
        i_n=$((i_n - 1))
    done
    echo "${i_rest%%,*}"
}

# Functions share the shell's variables: each keeps names of its own.
down() {
    d_group=$1
    for d_ns in $(list); do
        case "$d_ns" in
            "$d_group-hub") ip netns del "$d_ns" 2>/dev/null || true ;;
            "$d_group"-*)
                d_rest=${d_ns#"$d_group"-}
                case "$d_rest" in
                    *[!0-9]*) ;;
                    *)
                        ip netns del "$d_ns" 2>/dev/null || true
                        rm -rf "/etc/netns/$d_ns"
                        ;;
                esac
                ;;
        esac
    done
}

gc() {
    g_prefix=$1
    for g_ns in $(list); do
        case "$g_ns" in
            "$g_prefix"-*) ;;
            *) continue ;;
        esac
        g_rest=${g_ns#"$g_prefix"-}
        g_pid=${g_rest%%-*}
        [ "$g_pid" != "$g_rest" ] || continue
        case "$g_pid" in
            '' | *[!0-9]*) continue ;;
        esac
        if [ ! -d "/proc/$g_pid" ]; then
            down "$g_prefix-$g_pid"
        fi
    done
}

up() {
    group=$1
    count=$2
    case "$count" in
        '' | *[!0-9]*) die "N must be a number" ;;
    esac
    [ "$count" -ge 1 ] && [ "$count" -le 200 ] || die "N must be 1..200"
    case "$group" in
        *-[0-9]*) gc "${group%-*}" ;;
        *) die "GROUP must be PREFIX-<pid>" ;;
    esac
    down "$group"
    trap 'down "$group"' EXIT
    hub="$group-hub"
    ip netns add "$hub"
    ip -n "$hub" link set lo up
    ip -n "$hub" link add br0 type bridge forward_delay 0 mcast_snooping 0
    ip -n "$hub" link set br0 up
    i=1
    while [ "$i" -le "$count" ]; do
        ns="$group-$i"
        mac=$(printf '02:00:00:00:00:%02x' "$i")
        dev=$(ifname_of "$i")
        ip netns add "$ns"
        ip -n "$ns" link set lo up
        ip -n "$hub" link add "p$i" type veth peer name "$dev" netns "$ns"
        ip -n "$hub" link set "p$i" master br0
        ip -n "$hub" link set "p$i" up
        ip -n "$ns" link set "$dev" address "$mac"
        ip -n "$ns" addr add "$SUBNET.$i/24" dev "$dev"
        ip -n "$ns" link set "$dev" up
        ip -n "$ns" route add 224.0.0.0/4 dev "$dev"
        if [ -n "${NETNS_DNS:-}" ]; then
            mkdir -p "/etc/netns/$ns"
            {
                echo "nameserver $NETNS_DNS"
                [ -z "${NETNS_DNS_OPTIONS:-}" ] || echo "options $NETNS_DNS_OPTIONS"
            } > "/etc/netns/$ns/resolv.conf"
        fi
        echo "$ns $SUBNET.$i $mac"
        i=$((i + 1))
    done
    trap - EXIT
}

[ "$(id -u)" -eq 0 ] || die "needs root"
command -v ip >/dev/null 2>&1 || die "needs ip (iproute2)"
case "${1:-}" in
    up) [ $# -eq 3 ] || die "usage: up GROUP N"; up "$2" "$3" ;;
    down) [ $# -eq 2 ] || die "usage: down GROUP"; down "$2" ;;
    gc) [ $# -eq 2 ] || die "usage: gc PREFIX"; gc "$2" ;;
    *) die "usage: netns.sh up GROUP N | down GROUP | gc PREFIX" ;;
esac
