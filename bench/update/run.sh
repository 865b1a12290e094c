#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One full `modflash update` of a simulated module in a bench of network namespaces: wall time of
# the dialogue against its fixed pacing plus the transfer (goal: overhead < 5 %), and the CPU of
# modflash while it waits in stage 6 for a download that never comes (goal: < 1 % of one core).
# A measurement, not a test: it always exits 0.
#
# Usage: bench/update/run.sh [BUILD_DIR]     (default: build)
#   RUNS=3 bench/update/run.sh               repeats both measurements and reports medians
#   FIRMWARE_MIB=4 STALL_SECONDS=10          the defaults of the two measurements
# The clean-up functions run from traps, which shellcheck cannot see.
# shellcheck disable=SC2317
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${1:-build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-1}
firmware_mib=${FIRMWARE_MIB:-4}
stall_seconds=${STALL_SECONDS:-10}

if [ "${MODFLASH_BENCH_STAGE:-}" != inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "bench/update: needs root (network namespaces, UDP port 69, raw ICMP); nothing measured"
    exit 0
  fi
  cmake --build "$build" --target modflash modflash-module-sim >/dev/null ||
    { echo "bench/update: the build failed; nothing measured"; exit 0; }
  status=0
  "$root/tests/e2e/lab.sh" run mfbench -- env MODFLASH_BENCH_STAGE=inside "$0" "$build" || status=$?
  [ "$status" = 0 ] || echo "bench/update: the bench ended with status $status"
  exit 0
fi

# ---- In the PC's namespace of the bench ($MODFLASH_LAB-pc); the module's is $MODFLASH_LAB-mod.
mod_ns=$MODFLASH_LAB-mod
pc_address=10.213.20.1
work=$(mktemp -d "${TMPDIR:-/tmp}/modflash-bench-update.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# modflash runs from a copy in the temporary directory, with a settings directory of its own:
# the log it saves at the end lands there rather than in the build directory, and an operator's
# access word does not apply (the simulator expects the default one).
mkdir -p "$work/bin" "$work/home" "$work/srv"
cp "$build/modflash" "$work/bin/modflash"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
head -c $((firmware_mib * 1024 * 1024)) /dev/urandom >"$work/srv/image.bin"
hz=$(getconf CLK_TCK)

# Copies standard input to standard output, each line led by the wall time and the CPU ticks
# (user + system, all threads) of process $1 when the line was read: no process is started per line.
stamp() {
  local pid=$1 line f
  while IFS= read -r line; do
    f=()
    read -r -a f 2>/dev/null <"/proc/$pid/stat" || true
    printf '%s %s %s\n' "$EPOCHREALTIME" "$(( ${f[13]:-0} + ${f[14]:-0} ))" "$line"
  done
}

ticks_of() { # pid
  local f=()
  read -r -a f 2>/dev/null <"/proc/$1/stat" || { echo 0; return; }
  echo $(( f[13] + f[14] ))
}

forget() { # pid: ends it if it still runs, reaps it, drops it from the clean-up list
  local pid=$1 keep=() p
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${pids[@]}"; do [ "$p" = "$pid" ] || keep+=("$p"); done
  pids=("${keep[@]}")
}

wait_for_line() { # log, pattern, seconds
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Starts the simulated module in its namespace and `modflash update` here, its output stamped
# into $log. Sets sim, mf, stamper.
start_update() { # log, simulator options...
  local log=$1
  shift
  rm -f "$work/tty" "$work/out"
  # Each run's module starts without an address, so that every address search is alike.
  ip -n "$mod_ns" addr flush dev lan0
  ip netns exec "$mod_ns" "$build/modflash-module-sim" --link "$work/tty" --firmware "$work/srv/image.bin" \
    --interface lan0 --modules 1 "$@" >"$log.sim" 2>&1 &
  sim=$!
  pids+=("$sim")
  local i
  for ((i = 0; i < 100; i++)); do [ -e "$work/tty" ] && break; sleep 0.05; done
  mkfifo "$work/out"
  "$work/bin/modflash" update --port "$work/tty" --firmware "$work/srv/image.bin" \
    --local-address "$pc_address" --modules 1 >"$work/out" 2>&1 </dev/null &
  mf=$!
  pids+=("$mf")
  stamp "$mf" <"$work/out" >"$log" &
  stamper=$!
  pids+=("$stamper")
}

finish_update() { # seconds to wait for modflash
  local i
  for ((i = 0; i < $1 * 10; i++)); do kill -0 "$mf" 2>/dev/null || break; sleep 0.1; done
  forget "$mf"
  forget "$stamper"
  for ((i = 0; i < 30; i++)); do kill -0 "$sim" 2>/dev/null || break; sleep 0.1; done
  forget "$sim"
}

results=$work/results
: >"$results"
for run in $(seq 1 "$runs"); do
  # ---- 1. One full update.
  log=$work/full-$run.log
  start_update "$log"
  finish_update 120
  # The figures from the stamped lines; the pacing from the answers the dialogue types:
  # k bytes cost k * 200 ms + 500 ms. The access word is typed once (the simulator shows its
  # menu after the first word); "2"; "Y"; the module's address, the server's address and the
  # file name, each with a line feed.
  if ! awk -v word=kvrp -v server="$pc_address" -v file=image.bin -v hz="$hz" -v run="$run" '
      function at(t) { return t + 0 }
      / serving / && !serving { serving = $1 }
      / status: Setting temporary IP/ && !search { search = $1 }
      / module address: / { module = $NF }
      / stage 1: / && !s1 { s1 = $1 }
      / stage 6: / && !s6 { s6 = $1; c6 = $2 }
      / stage 7: / && !s7 { s7 = $1 }
      / transfer: .* reads / && !tb { tb = $1 }
      / transfer completed/ && !te { te = $1 }
      / status: Done/ && !done { done = $1; cd = $2 }
      function paced(k) { return k * 0.2 + 0.5 }
      END {
        if (!s1 || !s6 || !tb || !te || !done || module == "") exit 1
        pacing = paced(length(word)) + paced(1) + paced(1) + paced(length(module) + 1) \
                 + paced(length(server) + 1) + paced(length(file) + 1)
        transfer = te - tb
        wall = done - s1
        # The module starts its download when the file name line feed arrives, which is typed
        # 0.2 * (k - 1) s into stage 6; the 200 ms after it and the closing 500 ms run alongside
        # the download. After the download the simulator waits its fixed 300 ms, then prints
        # "Starting kernel". So the dialogue cannot end before the later of the two.
        lf = pacing - 0.7
        expected = pacing
        if (lf + transfer + 0.3 > expected) expected = lf + transfer + 0.3
        naive = pacing + transfer + 0.3
        # The simulator starts `ip` and curl after the line feed: its own start-up, not modflash.
        lf_at = s6 + 0.2 * length(file)
        startup = tb - lf_at
        cpu_full = (cd - c6) / hz / (done - s6) * 100
        printf "full %s %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.3f\n", run, wall, pacing, transfer, \
          expected, naive, s1 - search, startup, done - s6, cpu_full
        printf "stages %s", run
      }' "$log" >>"$results"; then
    echo "run $run: the full update did not complete; its output:"
    cat "$log" "$log.sim"
    continue
  fi
  # Stage by stage: the measured time of stages 1 to 6 against their pacing, stage 7 on its own.
  awk '/ stage [1-7]: / { split($4, a, ":"); t[a[1]] = $1 } / status: Done/ && !d { d = $1 }
       END { for (i = 1; i <= 6; i++) printf " %.4f", t[i + 1] - t[i]; printf " %.4f\n", d - t[7] }' \
    "$log" >>"$results"

  # ---- 2. The stage 6 wait with a download that never comes.
  log=$work/stall-$run.log
  start_update "$log" --stall-download
  if wait_for_line "$log" " stage 6: " 90; then
    # Typing the file name takes 10 * 200 ms + 500 ms; measure only the wait after it.
    sleep 3
    t0=$EPOCHREALTIME c0=$(ticks_of "$mf")
    sleep "$stall_seconds"
    t1=$EPOCHREALTIME c1=$(ticks_of "$mf")
    kill -INT "$mf" 2>/dev/null || true
    awk -v run="$run" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v hz="$hz" \
      'BEGIN { printf "stall %s %.3f %.2f %d\n", run, (c1 - c0) / hz / (t1 - t0) * 100, t1 - t0, c1 - c0 }' >>"$results"
  else
    echo "run $run: stage 6 never came in the stalled update; its output:"
    cat "$log" "$log.sim"
  fi
  finish_update 10
done

# ---- Summary.
awk -v runs="$runs" -v mib="$firmware_mib" -v stall="$stall_seconds" -v hz="$hz" '
  function median(list, n,   a, i, j, t) {
    for (i = 1; i <= n; i++) a[i] = list[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function all(list, n, fmt,   i, s) {
    for (i = 1; i <= n; i++) s = s (i > 1 ? ", " : "") sprintf(fmt, list[i])
    return s
  }
  $1 == "full" { n++; wall[n] = $3; pacing = $4; transfer[n] = $5; expected[n] = $6; naive[n] = $7
                 search[n] = $8; startup[n] = $9; s6done[n] = $10; cpufull[n] = $11
                 over[n] = ($3 / $6 - 1) * 100; overnaive[n] = ($3 / $7 - 1) * 100 }
  $1 == "stages" { for (i = 1; i <= 7; i++) st[i, n] = $(i + 2) }
  $1 == "stall" { m++; cpu[m] = $3; secs[m] = $4; ticks[m] = $5 }
  END {
    printf "\n== modflash update, one module, %d MiB firmware, simulated module; %d run(s), medians\n", mib, runs
    if (n == 0) { print "no full update completed"; }
    else {
      printf "fixed pacing of the dialogue (k bytes: k x 200 ms + 500 ms): %.3f s\n", pacing
      printf "transfer (\"transfer: reads\" to \"transfer completed\"):   %.3f s   [%s]\n", median(transfer, n), all(transfer, n, "%.3f")
      printf "expected: later of the pacing and (file-name LF + transfer + 300 ms of the simulator): %.3f s\n", median(expected, n)
      printf "wall, \"stage 1\" to \"status: Done\":                     %.3f s   [%s]\n", median(wall, n), all(wall, n, "%.3f")
      printf "overhead = wall / expected - 1:                        %.2f %%   [%s]   goal < 5 %%: %s\n",
        median(over, n), all(over, n, "%.2f"), median(over, n) < 5 ? "within" : "MISSED"
      printf "  (against pacing + transfer + 300 ms = %.3f s, ignoring that the download runs during the\n", median(naive, n)
      printf "   file name'\''s closing pause: %.2f %%)\n", median(overnaive, n)
      for (i = 1; i <= 7; i++) { for (r = 1; r <= n; r++) l[r] = st[i, r]; sm[i] = median(l, n) }
      printf "stages 1-6, measured (pacing): %.3f (1.3) %.3f (0.7) %.3f (0.7) %.3f (2.9) %.3f (2.9) %.3f (2.5); stage 7 %.3f s\n",
        sm[1], sm[2], sm[3], sm[4], sm[5], sm[6], sm[7]
      printf "simulator start-up, file-name LF to the first read request (ip + curl): %.3f s\n", median(startup, n)
      printf "address search before stage 1 (ICMP time-outs by design, not counted):  %.3f s\n", median(search, n)
      printf "CPU from \"stage 6\" to \"status: Done\" (typing, serving the file, %.2f s): %.2f %% of one core\n",
        median(s6done, n), median(cpufull, n)
    }
    if (m == 0) print "no stalled wait measured"
    else printf "CPU in the stage 6 wait, download stalled, %.1f s:  %.2f %% of one core   [%s]   goal < 1 %%: %s\n" \
      "  (counted in clock ticks of %d ms: one tick is %.2f %%)\n",
      median(secs, m), median(cpu, m), all(cpu, m, "%.2f"), median(cpu, m) < 1 ? "within" : "MISSED",
      1000 / hz, 100 / hz / median(secs, m)
  }' "$results"
exit 0
