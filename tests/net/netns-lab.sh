#!/bin/bash
# SPDX-License-Identifier: MIT
# A small LAN of network namespaces for the address search, so that no echo request ever leaves
# the namespaces it makes. Needs root.
#
#   netns-lab.sh up LAB PC ANSWERING SILENT [ODD_RULE...]
#   netns-lab.sh down LAB
#   netns-lab.sh run LAB PC ANSWERING SILENT [ODD_RULE...] -- COMMAND...
#                                     (up, COMMAND, down; down also when COMMAND fails)
#
# Hosts are last numbers on 10.213.1.0/24, lists are space-separated ("2 3 4", or "" for none):
#   LAB-pc      the PC, 10.213.1.PC; answers echo like any Linux host
#   LAB-answer  holds ANSWERING; the kernel answers echo
#   LAB-silent  holds SILENT; ignores echo (a device that does not answer)
#   LAB-odd     runs $ICMP_RESPONDER with ODD_RULE arguments ("N=size:16", "N=from:M"); the
#               kernel there ignores echo, so only the responder's odd replies come back
#   LAB-lan     the switch: a bridge joining the four
# Addresses held by nobody fail neighbour resolution after about 0.1 s and are reported
# unreachable. Counters: `ip netns exec LAB-x nstat -az IcmpInEchos` and the like.
set -euo pipefail

SUBNET=10.213.1
MEMBERS=(pc answer silent odd)

die() { echo "netns-lab: $*" >&2; exit 2; }

exists() { ip netns list | awk '{print $1}' | grep -qx "$1"; }

down() {
    local lab=$1 ns pid
    for ns in "${MEMBERS[@]/#/$lab-}" "$lab-lan"; do
        exists "$ns" || continue
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
    done
}

# Labs whose creator has died (a crashed test) are removed before a new one is made.
sweep() {
    local ns pid
    for ns in $(ip netns list | awk '{print $1}' | grep -E '^mfnet-[0-9]+-lan$' || true); do
        pid=${ns#mfnet-}
        pid=${pid%-lan}
        kill -0 "$pid" 2>/dev/null || down "mfnet-$pid"
    done
}

join_lan() {
    local lab=$1 member=$2
    ip link add "lan0" netns "$lab-$member" type veth peer name "p-$member" netns "$lab-lan"
    ip -n "$lab-lan" link set "p-$member" master br0 up
    ip -n "$lab-$member" link set lo up
    ip -n "$lab-$member" link set lan0 up
}

add_hosts() {
    local ns=$1 host
    shift
    for host in "$@"; do
        ip -n "$ns" addr add "$SUBNET.$host/24" dev lan0
    done
}

up() {
    [ $# -ge 4 ] || die "usage: up LAB PC ANSWERING SILENT [ODD_RULE...]"
    local lab=$1 pc=$2 answering=$3 silent=$4 member rule
    shift 4
    [ "$(id -u)" = 0 ] || die "needs root"
    sweep
    down "$lab"
    trap 'down "$lab"' ERR
    ip netns add "$lab-lan"
    ip -n "$lab-lan" link add br0 type bridge
    ip -n "$lab-lan" link set br0 up
    for member in "${MEMBERS[@]}"; do
        ip netns add "$lab-$member"
        join_lan "$lab" "$member"
    done
    # shellcheck disable=SC2086 # the lists are meant to split
    {
        add_hosts "$lab-pc" $pc
        add_hosts "$lab-answer" $answering
        add_hosts "$lab-silent" $silent
    }
    ip netns exec "$lab-silent" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    ip netns exec "$lab-odd" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    ip netns exec "$lab-pc" sysctl -qw net.ipv4.neigh.lan0.mcast_solicit=1 net.ipv4.neigh.lan0.retrans_time_ms=100
    # No rate limit on the PC's own replies and errors: every test request gets its answer.
    ip netns exec "$lab-pc" sysctl -qw net.ipv4.icmp_ratelimit=0
    if [ $# -gt 0 ]; then
        [ -n "${ICMP_RESPONDER:-}" ] || die "odd hosts need ICMP_RESPONDER"
        for rule in "$@"; do
            ip -n "$lab-odd" addr add "$SUBNET.${rule%%=*}/24" dev lan0
        done
        ip netns exec "$lab-odd" "$ICMP_RESPONDER" "$SUBNET" "$@" </dev/null >/dev/null 2>&1 &
        # Ready once its raw socket is open.
        for _ in $(seq 100); do
            [ -n "$(ip netns exec "$lab-odd" ss -H -w -a)" ] && break
            sleep 0.05
        done
    fi
    # Let the veths and duplicate address detection settle; the bridge forwards at once.
    for member in "${MEMBERS[@]}"; do
        ip netns exec "$lab-$member" sh -c 'while ip -br link show lan0 | grep -q LOWERLAYERDOWN; do sleep 0.05; done'
    done
    trap - ERR
}

command=${1:-}
shift || true
case "$command" in
up) up "$@" ;;
down)
    [ $# -eq 1 ] || die "usage: down LAB"
    down "$1"
    ;;
run)
    lab=${1:-}
    setup=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        setup+=("$1")
        shift
    done
    [ $# -ge 2 ] || die "usage: run LAB PC ANSWERING SILENT [ODD_RULE...] -- COMMAND..."
    shift
    trap 'down "$lab"' EXIT
    up "${setup[@]}"
    "$@"
    ;;
*) die "usage: netns-lab.sh up|down|run ..." ;;
esac
