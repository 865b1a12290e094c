#!/bin/bash
# SPDX-License-Identifier: MIT
# A bench in network namespaces for end-to-end updates: the PC and the module on one switch,
# and, when asked, a crowd that answers every other address of the subnet. Nothing it sends
# leaves the namespaces it makes, and they are removed afterwards, also when the command fails.
#
#   lab.sh run LAB [--answer-all] [--modules N] -- COMMAND...
#
# The namespaces' names are LAB, a dash and this script's process id:
#   LAB-pc    the PC, 10.213.20.1/24 on lan0; COMMAND runs here, with MODFLASH_LAB=LAB and
#             MODFLASH_LAB_MODULES=N
#   LAB-mod   the module, lan0 without an address (the simulated module adds the one it is given)
#   LAB-mod2 .. LAB-modN  with --modules N (1 to 5, default 1): more modules on the same switch,
#             each like LAB-mod, for several stations at once
#   LAB-ans   with --answer-all: holds 10.213.20.2 to .254, so every candidate answers
#   LAB-lan   the switch, a bridge
# Exit status: COMMAND's; 77 when this machine cannot make namespaces (not root) and CI is not set.
set -euo pipefail

SUBNET=10.213.20

# Removes every namespace of the lab, however many modules it was made with.
down() {
    local lab=$1 ns pid
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        [ "${ns#"$lab-"}" != "$ns" ] || continue
        case ${ns#"$lab-"} in pc | mod | mod[0-9] | ans | lan) ;; *) continue ;; esac
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
    done
}

member() {
    local lab=$1 name=$2
    ip netns add "$lab-$name"
    ip link add lan0 netns "$lab-$name" type veth peer name "p-$name" netns "$lab-lan"
    ip -n "$lab-lan" link set "p-$name" master br0 up
    ip -n "$lab-$name" link set lo up
    ip -n "$lab-$name" link set lan0 up
}

up() {
    local lab=$1 answer_all=$2 modules=$3 host k
    ip netns add "$lab-lan"
    ip -n "$lab-lan" link add br0 type bridge
    ip -n "$lab-lan" link set br0 up
    member "$lab" pc
    ip -n "$lab-pc" addr add "$SUBNET.1/24" dev lan0
    member "$lab" mod
    for ((k = 2; k <= modules; k++)); do
        member "$lab" "mod$k"
    done
    if [ "$answer_all" = 1 ]; then
        member "$lab" ans
        for host in $(seq 2 254); do
            echo "addr add $SUBNET.$host/24 dev lan0"
        done | ip -n "$lab-ans" -batch -
    fi
}

usage() {
    echo "usage: lab.sh run LAB [--answer-all] [--modules N] -- COMMAND..." >&2
    exit 2
}
if [ "${1:-}" != run ] || [ -z "${2:-}" ]; then
    usage
fi
# Two runs at once (two build trees) each get a bench of their own.
lab=$2-$$
shift 2
answer_all=0
modules=1
while [ $# -gt 0 ]; do
    case $1 in
    --answer-all) answer_all=1; shift ;;
    --modules)
        # As many modules as the PC can update at once.
        [[ "${2:-}" =~ ^[1-5]$ ]] || { echo "lab.sh: --modules takes 1 to 5, not \"${2:-}\"" >&2; exit 2; }
        modules=$2
        shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || usage
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
    echo "lab.sh: SKIP: end-to-end tests need root to make network namespaces" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
down "$lab"
trap 'down "$lab"' EXIT
up "$lab" "$answer_all" "$modules"
set +e
ip netns exec "$lab-pc" env MODFLASH_LAB="$lab" MODFLASH_LAB_MODULES="$modules" "$@"
status=$?
set -e
exit $status
