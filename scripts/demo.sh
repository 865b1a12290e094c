#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job, shown end to end: a simulated module in a network namespace of its own, and
# `modflash update` updating it twice over its console, with a real address search and real
# TFTP downloads. Everything runs inside namespaces made here and removed afterwards.
#
#   demo.sh [BUILD]               (default: build)
#   STATIONS=3 demo.sh [BUILD]    three modules, each in its own namespace on the same switch with
#                                 a console of its own, updated at once by one `modflash update`
#                                 with three ports (1 to 5; 1 is the demo above)
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
root=$(pwd)
stations=${STATIONS:-1}
if ! [[ "$stations" =~ ^[1-5]$ ]]; then
  echo "demo: STATIONS takes 1 to 5 (one serial port per station), not \"$stations\"" >&2
  exit 2
fi

if [ "${MODFLASH_DEMO_STAGE:-}" = inside ] && [ "$stations" -gt 1 ]; then
  # In the PC's namespace of the bench; module k sits in $MODFLASH_LAB-mod (k = 1) or -modk.
  work=$(mktemp -d)
  sims=()
  # shellcheck disable=SC2317 # runs from the trap
  cleanup() {
    local pid
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
  }
  trap cleanup EXIT
  head -c $((1024 * 1024 + 333)) /dev/urandom >"$work/image.bin"
  ports=()
  for k in $(seq "$stations"); do
    ns=$MODFLASH_LAB-mod
    [ "$k" = 1 ] || ns=$ns$k
    echo "== simulated module $k in namespace $ns; its console is $work/ttyModule$k"
    ip netns exec "$ns" "$root/$build/modflash-module-sim" --name "ttyModule$k" --link "$work/ttyModule$k" \
      --firmware "$work/image.bin" --interface lan0 --modules 1 --device-default 192.168.0.50 &
    sims+=($!)
    ports+=(--port "$work/ttyModule$k")
  done
  for k in $(seq "$stations"); do
    for _ in $(seq 50); do [ -e "$work/ttyModule$k" ] && break; sleep 0.1; done
  done
  echo "== modflash update ${ports[*]} --firmware $work/image.bin --local-address 10.213.20.1 --modules 1"
  status=0
  "$root/$build/modflash" update "${ports[@]}" --firmware "$work/image.bin" \
    --local-address 10.213.20.1 --modules 1 || status=$?
  for pid in "${sims[@]}"; do wait "$pid" || status=1; done
  sims=()
  echo "== done (status $status)"
  exit $status
fi

if [ "${MODFLASH_DEMO_STAGE:-}" = inside ]; then
  # In the PC's namespace of the bench.
  work=$(mktemp -d)
  trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
  head -c $((1024 * 1024 + 333)) /dev/urandom >"$work/image.bin"
  echo "== a simulated module in namespace $MODFLASH_LAB-mod; its console is $work/ttyModule"
  ip netns exec "$MODFLASH_LAB-mod" "$root/$build/modflash-module-sim" --link "$work/ttyModule" \
    --firmware "$work/image.bin" --interface lan0 --modules 2 --device-default 192.168.0.50 &
  sim=$!
  for _ in $(seq 50); do [ -e "$work/ttyModule" ] && break; sleep 0.1; done
  echo "== modflash update --port $work/ttyModule --firmware $work/image.bin --local-address 10.213.20.1 --modules 2"
  status=0
  "$root/$build/modflash" update --port "$work/ttyModule" --firmware "$work/image.bin" \
    --local-address 10.213.20.1 --modules 2 || status=$?
  wait "$sim" || status=1
  echo "== done (status $status)"
  exit $status
fi

if [ "$(id -u)" != 0 ]; then
  # Without root, the bench lives in a user namespace of its own, where this user may make
  # network namespaces as long as the system allows unprivileged user namespaces.
  if ! unshare -r -n -m true 2>/dev/null; then
    echo "demo: needs root, or unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1)" >&2
    exit 1
  fi
  exec unshare -r -n -m --propagation private env MODFLASH_DEMO_USERNS=1 "$0" "$@"
fi
if [ -n "${MODFLASH_DEMO_USERNS:-}" ]; then
  # Root of the user namespace only: namespace names and serial lock files go to places of its own.
  mount -t tmpfs tmpfs /run/netns
  mount -t tmpfs tmpfs /var/lock 2>/dev/null || true
fi
exec "$root/tests/e2e/lab.sh" run mfdemo --modules "$stations" -- \
  env MODFLASH_DEMO_STAGE=inside STATIONS="$stations" "$0" "$build"
