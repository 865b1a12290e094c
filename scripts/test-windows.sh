#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows pass: builds the Windows program and its tests (scripts/build-windows.sh) and runs
# the tests under wine, in a wine prefix of the build's own (BUILD/wine), where COM5 is mapped
# to a pseudo-terminal that tests/windows/com-pty.sh makes for the serial test.
#
#   scripts/test-windows.sh [BUILD [--build-only]]     (BUILD: build-windows-test)
#
# Unoptimised (-O0): the tests do not need speed, and CI runs this pass beside the Linux one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows-test}
WINDOWS_OPT=${WINDOWS_OPT:--O0} JOBS=${JOBS:-2} ./scripts/build-windows.sh "$build" --tests

export WINEPREFIX=$PWD/$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wine=/usr/lib/wine/wine64
if ! [ -f "$WINEPREFIX/modflash-ready" ]; then
  rm -rf "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1
  # COM5 is where the serial test finds its pseudo-terminal; wine maps it when it next starts.
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$WINEPREFIX/com5-pty" /f >/dev/null
  /usr/lib/wine/wineserver -w
  touch "$WINEPREFIX/modflash-ready"
fi
# `make test` builds this pass and readies its prefix while the Linux tests run.
[ "${2:-}" = --build-only ] && exit 0
# One server for the whole pass, its diagnostics in a file rather than between the reports.
/usr/lib/wine/wineserver -p 2>"$build/wineserver.log" || true
# wine's own services start with the first program and would hold that test's output open
# until the server ends: started here, they hold nothing of ctest's.
"$wine" wineboot >/dev/null 2>&1 </dev/null
status=0
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-2}" || status=$?
/usr/lib/wine/wineserver -k 2>/dev/null || true
exit $status
