#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmark: the CPU share of the real window left idle with a pseudo-terminal open as its port,
# port list refresh included. Samples utime+stime of that one process from /proc; always exits 0.
#
# Usage: bench/window-idle-cpu.sh [--platform offscreen|xvfb] [--seconds S] [--settle S] [BUILD_DIR]
# The clean-up functions run from traps, which shellcheck cannot see.
# shellcheck disable=SC2317
set -euo pipefail

platform=offscreen
seconds=20
settle=3
build=build
while [ $# -gt 0 ]; do
  case $1 in
    --platform) platform=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    -h|--help) sed -n '3,6p' "$0"; exit 0 ;;
    -*) echo "window-idle-cpu: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
cd "$(dirname "$0")/.."
label="window idle ($platform)"

not_measured() {
  echo "$label: not measured: $*"
  exit 0
}
[ -x "$build/modflash" ] || not_measured "$build/modflash is missing; build it first"
program=$(realpath -e "$build/modflash")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/modflash-bench.XXXXXX")
holder_pid='' xvfb_pid='' window_pid='' sleep_pid=''

stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}

# The window is ended by a signal, so it never writes UpdateLog.txt into the build directory,
# but it leaves the lock file of its port behind: remove the ones holding its process id.
remove_lock_files_of() {
  local pid=$1 dir file
  [ -n "$pid" ] || return 0
  for dir in /var/lock /run/lock /tmp /var/tmp "${TMPDIR:-/tmp}"; do
    for file in "$dir"/LCK..*; do
      [ -f "$file" ] || continue
      [ "$(head -n 1 "$file" 2>/dev/null)" = "$pid" ] && rm -f "$file"
    done
  done
}

cleanup() {
  stop_pid "$sleep_pid"
  stop_pid "$window_pid"
  remove_lock_files_of "$window_pid"
  stop_pid "$holder_pid"
  stop_pid "$xvfb_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# utime + stime, in clock ticks, of the whole process (every thread).
cpu_ticks() {
  local stat rest
  stat=$(<"/proc/$1/stat") || return 1
  rest=${stat##*) }
  # shellcheck disable=SC2086
  set -- $rest
  echo $(( ${12} + ${13} ))
}

# The character devices the process holds open, standard streams aside.
open_devices() {
  local fd target
  for fd in /proc/"$1"/fd/*; do
    case ${fd##*/} in 0|1|2) continue ;; esac
    target=$(readlink "$fd" 2>/dev/null) || continue
    case $target in /dev/null|/dev/urandom|/dev/random|/dev/dri/*) ;; /dev/*) echo "$target" ;; esac
  done | sort -u
}

wait_for_line() { # file, seconds
  for _ in $(seq $(( $2 * 10 ))); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# A long sleep in the background, so that a stop is acted on at once and not after it.
pause() { # seconds
  sleep "$1" &
  sleep_pid=$!
  wait "$sleep_pid" || true
  sleep_pid=''
}

# The module end of the pseudo-terminal, alive for the whole measurement.
link=$tmp/ttyBench
python3 bench/pty-holder.py "$link" >"$tmp/holder.out" 2>"$tmp/holder.err" </dev/null &
holder_pid=$!
wait_for_line "$tmp/holder.out" 10 || not_measured "the pseudo-terminal holder did not start: $(cat "$tmp/holder.err")"
pty_device=$(head -n 1 "$tmp/holder.out")

env_for_window=(
  "XDG_CONFIG_HOME=$tmp/config"          # no operator's settings: only the bench port is configured
  "XDG_DATA_HOME=$tmp/data"
  "XDG_RUNTIME_DIR=$tmp/runtime"
  "QT_LOGGING_RULES=modflash.*.debug=false"
)
mkdir -p "$tmp/config" "$tmp/data" "$tmp/runtime"
chmod 700 "$tmp/runtime"
case $platform in
  offscreen) env_for_window+=("QT_QPA_PLATFORM=offscreen") ;;
  xvfb)
    command -v Xvfb >/dev/null || not_measured "Xvfb is not installed"
    # Started here rather than through xvfb-run, so that its process id is known and ended.
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 </dev/null &
    xvfb_pid=$!
    wait_for_line "$tmp/display" 10 || not_measured "Xvfb did not start: $(tail -n 3 "$tmp/xvfb.log")"
    env_for_window+=("DISPLAY=:$(head -n 1 "$tmp/display")" "QT_QPA_PLATFORM=xcb")
    ;;
  *) echo "window-idle-cpu: --platform is offscreen or xvfb" >&2; exit 2 ;;
esac

# Configured paths lead the window's port list, so the pseudo-terminal is the port it opens.
# exec all the way down: the process started here is the window itself.
(cd "$tmp" && exec env "${env_for_window[@]}" "$program" --serial-port "$link") \
  </dev/null >"$tmp/window.log" 2>&1 &
window_pid=$!

sleep 1
kill -0 "$window_pid" 2>/dev/null || not_measured "the window ended at once: $(tail -n 3 "$tmp/window.log")"
# The module speaks once, before the measurement: the window must read it and carry on.
kill -USR1 "$holder_pid"
pause "$(awk -v s="$settle" 'BEGIN { print (s > 1 ? s - 1 : 0) }')"
kill -0 "$window_pid" 2>/dev/null || not_measured "the window ended while settling: $(tail -n 3 "$tmp/window.log")"
ports_before=$(open_devices "$window_pid" | tr '\n' ' ')
kill -USR2 "$holder_pid"
for _ in $(seq 20); do
  unread=$(sed -n 's/^unread //p' "$tmp/holder.out")
  [ -n "$unread" ] && break
  sleep 0.1
done

clk_tck=$(getconf CLK_TCK)
ticks_start=$(cpu_ticks "$window_pid")
wall_start=$(date +%s%N)
pause "$seconds"
ticks_end=$(cpu_ticks "$window_pid") || not_measured "the window ended during the measurement"
wall_end=$(date +%s%N)
ports_after=$(open_devices "$window_pid" | tr '\n' ' ')

percent=$(awk -v t=$(( ticks_end - ticks_start )) -v hz="$clk_tck" -v ns=$(( wall_end - wall_start )) \
  'BEGIN { printf "%.2f", 100 * (t / hz) / (ns / 1e9) }')
wall=$(awk -v ns=$(( wall_end - wall_start )) 'BEGIN { printf "%.1f", ns / 1e9 }')

open_port=${ports_before% }
if [ -z "$open_port" ]; then
  port_note="no port open"
elif [ "$open_port" = "$pty_device" ]; then
  port_note="open port $open_port (the bench pseudo-terminal)"
else
  port_note="open port $open_port (not the bench pseudo-terminal $pty_device)"
fi
[ "$ports_before" = "$ports_after" ] || port_note="$port_note; port changed to ${ports_after% } during the measurement"
case $unread in
  0) port_note="$port_note; the greeting from the module end was read" ;;
  '') port_note="$port_note; the module end did not report" ;;
  *) port_note="$port_note; $unread bytes of the greeting left unread" ;;
esac

echo "$label: $percent % of one core over $wall s ($(( ticks_end - ticks_start )) ticks at $clk_tck Hz; $port_note)"
exit 0
