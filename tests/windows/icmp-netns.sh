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
# A copy, not hard links: wine's server writes the registry straight into a file that has more
# than one link, so a linked copy's registry would overwrite the prefix's own.
cp -a "$WINEPREFIX/." "$copy/"
WINEPREFIX=$copy unshare -n bash -c '
  set -eo pipefail
  ip link set lo up
  ip addr add 10.213.40.1/32 dev lo
  ip route add 10.213.40.0/24 dev lo
  status=0
  "$@" || status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  exit $status' icmp-netns "$@"
