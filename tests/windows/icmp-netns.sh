#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the command given inside a network namespace of its own (loopback, which also holds
# 10.213.40.1 and a route to the rest of 10.213.40.0/24, where nobody answers) with a copy of the wine prefix, so that wine's whole
# server side, which sends the ICMP requests, starts inside it too. Needs root; skips (77)
# without, unless CI=true.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "icmp-netns: needs root for a network namespace" >&2
    exit 1
  fi
  echo "icmp-netns: skipped: needs root for a network namespace"
  exit 77
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
# Hard links: wine replaces the files it changes (the registry) instead of writing into them.
cp -al "$WINEPREFIX/." "$copy/"
WINEPREFIX=$copy unshare -n bash -c '
  set -eo pipefail
  ip link set lo up
  ip addr add 10.213.40.1/32 dev lo
  ip route add 10.213.40.0/24 dev lo
  # wine 8 now and then asserts inside its own thread pool (TpSetWait) while a wait on the echo
  # event ends; that run proves nothing either way, so it is run once more.
  for attempt in 1 2; do
    status=0
    "$@" 2>&1 | tee "$WINEPREFIX/run.log" || status=$?
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    [ "$status" -ne 0 ] && [ "$attempt" = 1 ] && grep -q "TpSetWait" "$WINEPREFIX/run.log" || break
    echo "icmp-netns: wine asserted in its thread pool (TpSetWait), not in this program: once more"
  done
  exit $status' icmp-netns "$@"
