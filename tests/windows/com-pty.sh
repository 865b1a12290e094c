#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the command given while a pseudo-terminal sits where the wine prefix maps COM5
# ($WINEPREFIX/com5-pty, set up by scripts/test-windows.sh); what the program writes to the
# port is kept in the file that MODFLASH_COM5_RECEIVED names (a Windows path).
set -euo pipefail
link=$WINEPREFIX/com5-pty
received=$(mktemp)
rm -f "$link"
socat -u "PTY,link=$link,raw,echo=0" "OPEN:$received,append" &
relay=$!
trap 'kill $relay 2>/dev/null || true; wait $relay 2>/dev/null || true; rm -f "$received" "$link"' EXIT
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done
status=0
MODFLASH_COM5_RECEIVED="Z:${received//\//\\}" "$@" || status=$?
exit $status
