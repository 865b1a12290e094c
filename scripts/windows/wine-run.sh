#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one QtTest program of the Windows build under wine and prints its report: QtTest writes
# to the debugger under wine, so the report goes to a file (-o FILE,txt) and is shown from there.
# The exit status is the test's. WINEPREFIX must name a prepared prefix (scripts/test-windows.sh).
set -uo pipefail
program=$1
shift
report=$(mktemp --suffix=.txt)
trap 'rm -f "$report"' EXIT
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
/usr/lib/wine/wine64 "$program" "$@" -o "Z:${report//\//\\},txt"
status=$?
cat "$report"
exit "$status"
