#!/usr/bin/env bash
# Runs every test of the build directory given (default: build).
# With --sanitize the build directory is the sanitizer one: it builds just what the tests that
# need no root run (--build-only stops there), then runs them under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, where any report fails its test.
set -euo pipefail
build=${1:-build}
mode=${2:-}
cd "$(dirname "$0")/.."

if [ -z "$mode" ]; then
  exec ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
fi
if [ "$mode" != --sanitize ]; then
  echo "usage: $0 [BUILD [--sanitize [--build-only]]]" >&2
  exit 2
fi

# The namespace tests need root and stay with the normal pass; the lint check would only repeat.
selection=(-LE 'root|lint')

# Building only the programs these tests run leaves out the benchmarks and the namespace tests:
# a sanitizer build costs about twice a normal one, and CI runs both.
absolute=$(cd "$build" && pwd)
# ctest names each test's program, as "Test command:" or, before the first build, as missing.
mapfile -t targets < <(ctest --test-dir "$build" -N -V "${selection[@]}" |
  sed -nE "s%^([0-9]+: Test command:|Could not find executable) $absolute/([^ ]+).*%\\2%p" | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-tests: no test to build in $build" >&2
  exit 1
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
[ "${3:-}" = --build-only ] && exit 0

# No leak suppressions: these tests end without a leak report, Qt's allocations included, so a
# report is news.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${selection[@]}"
