#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make test` after the normal build: the tests of BUILD, the short fuzz pass, the Windows pass
# under wine where a Qt for Windows is at hand, and the sanitizer pass where asked (CI).
#
#   test-all.sh BUILD WINDOWS(0|1) SANITIZE(0|1)
#
# The later passes are built while the tests of BUILD run: those spend most of their time waiting
# on real time (the boot loader's pacing in the end-to-end tests), so on two cores the builds
# cost little wall time beside them. Every pass runs even when an earlier one failed; the exit
# status is 0 only when all passed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
windows=$2
sanitize=$3
jobs=${JOBS:-$(nproc)}

# Every package of every pass in one go, before anything runs beside anything else.
extra=(clang libclang-rt-dev help2man lintian)
[ "$windows" = 1 ] && read -r -a windows_packages <<<"${WINDOWS_PACKAGES:-}" && extra+=("${windows_packages[@]}")
./scripts/setup.sh "${extra[@]}" || exit 1

side_log=$build/later-passes-build.log
(
  set -e
  FUZZ_BUILD_ONLY=1 JOBS=$jobs ./scripts/fuzz.sh
  [ "$windows" = 1 ] && JOBS=$jobs WERROR=${WERROR:-OFF} ./scripts/test-windows.sh "${WINDOWS_TEST_BUILD:-build-windows-test}" --build-only
  [ "$sanitize" = 1 ] && make --no-print-directory san-build JOBS="$jobs"
  true
) >"$side_log" 2>&1 &
side=$!

# Each pass says when it ended, in seconds since the tests began: what CI's time is made of.
status=0
./scripts/run-tests.sh "$build" || status=1
echo "== tests of $build ended at ${SECONDS} s"
if ! wait "$side"; then
  cat "$side_log" >&2
  echo "test: building the fuzz, Windows or sanitizer pass failed (above; also in $side_log)" >&2
  exit 1
fi

echo "== the later passes built at ${SECONDS} s; fuzz pass"
FUZZ_FRESH=1 JOBS=$jobs ./scripts/fuzz.sh "${FUZZ_TEST_SECONDS:-20}" || status=1
if [ "$windows" = 1 ]; then
  echo "== Windows pass, under wine, from ${SECONDS} s"
  JOBS=$jobs WERROR=${WERROR:-OFF} ./scripts/test-windows.sh "${WINDOWS_TEST_BUILD:-build-windows-test}" || status=1
fi
if [ "$sanitize" = 1 ]; then
  echo "== sanitizer pass, from ${SECONDS} s"
  make --no-print-directory san-test JOBS="$jobs" || status=1
fi
echo "== all passes ended at ${SECONDS} s"
exit $status
