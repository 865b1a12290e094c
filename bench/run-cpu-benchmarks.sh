#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the CPU benchmarks: the idle window with a pseudo-terminal open (offscreen and,
# when Xvfb is there, on a virtual X display) and SendSlowly typing a long text. Prints each
# figure against the goal of 1 % of one core; a measurement, so it exits 0 even over the goal.
#
# Usage: bench/run-cpu-benchmarks.sh [BUILD_DIR]     (default: build)
#   RUNS=3 bench/run-cpu-benchmarks.sh               repeats everything and reports medians
#   WINDOW_SECONDS=20 TYPING_CHARS=80                 the defaults of the two measurements
# The clean-up functions run from traps, which shellcheck cannot see.
# shellcheck disable=SC2317
set -euo pipefail
build=${1:-build}
runs=${RUNS:-1}
window_seconds=${WINDOW_SECONDS:-20}
typing_chars=${TYPING_CHARS:-80}
goal=1
cd "$(dirname "$0")/.."

tmp=$(mktemp -d "${TMPDIR:-/tmp}/modflash-bench-run.XXXXXX")
child=''
cleanup() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    # The child leads a process group of its own: the build with its compilers, or a benchmark
    # with what it started (a benchmark script also ends those itself when told to stop).
    kill -TERM -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a command as the leader of a new process group and waits for it, so that a stop
# reaches it at once and ends everything under it.
in_group() { # command...
  local rc=0
  setsid "$@" &
  child=$!
  wait "$child" || rc=$?
  child=''
  return "$rc"
}

run() { # output file, command...
  local out=$1
  shift
  in_group "$@" >"$out" 2>"$out.err" </dev/null || true
  cat "$out"
}

[ -f "$build/CMakeCache.txt" ] || in_group cmake -S . -B "$build" -G Ninja >/dev/null
in_group cmake --build "$build" --target modflash bench_console_typing_cpu

platforms=(offscreen)
if command -v Xvfb >/dev/null; then
  platforms+=(xvfb)
else
  echo "note: Xvfb is not installed; the window is measured offscreen only"
fi

echo "load before the runs: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
for i in $(seq "$runs"); do
  echo "== run $i of $runs"
  for platform in "${platforms[@]}"; do
    run "$tmp/window-$platform-$i" bench/window-idle-cpu.sh --platform "$platform" --seconds "$window_seconds" "$build"
  done
  run "$tmp/typing-$i" "$build/bench/bench_console_typing_cpu" --chars "$typing_chars"
done

# The percentage of every line of the runs that starts with the given label.
figures() { # label prefix, files...
  local label=$1
  shift
  sed -n "s/^$label *\([0-9.][0-9.]*\) % of one core.*/\1/p" "$@"
}
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) exit
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf (m >= 1 ? "%.2f" : "%.3f"), m }'
}
verdict() { # percentage
  [ -n "$1" ] || { echo "not measured"; return; }
  awk -v p="$1" -v g="$goal" 'BEGIN { print (p < g ? "within the goal" : "OVER the goal") }'
}
report() { # title, label prefix, files...
  local title=$1 label=$2 value
  shift 2
  value=$(figures "$label" "$@" | median)
  printf '  %-34s %6s %% of one core   goal < %s %%: %s\n' "$title" "${value:--}" "$goal" "$(verdict "$value")"
}

echo
if [ "$runs" -gt 1 ]; then
  echo "summary (medians of $runs runs):"
else
  echo "summary:"
fi
for platform in "${platforms[@]}"; do
  report "idle window, port open ($platform)" "window idle ($platform):" "$tmp"/window-"$platform"-*
done
report "SendSlowly typing" "typing:" "$tmp"/typing-*
report "  same time idle, port open" "idle: " "$tmp"/typing-*
exit 0
