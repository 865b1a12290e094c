#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Several stations at once: the wall time of `modflash update` with one station updating one
# simulated module, against three stations updating three modules at once (one port each, the
# same firmware), from the update's start to its exit. Goal: three at most 1.2 x one.
# A measurement, not a test: it always exits 0.
#
# Usage: bench/stations/run.sh [BUILD_DIR]    (default: build)
#   RUNS=3            runs of each, in turns (one, three, one, three, ...); medians
#   FIRMWARE_MIB=4    the firmware's size
# The clean-up functions run from traps, which shellcheck cannot see.
# shellcheck disable=SC2317
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${1:-build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-3}
firmware_mib=${FIRMWARE_MIB:-4}
stations=3

if [ "${MODFLASH_BENCH_STAGE:-}" != inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "bench/stations: needs root (network namespaces, UDP port 69, raw ICMP); nothing measured"
    exit 0
  fi
  cmake --build "$build" --target modflash modflash-module-sim >/dev/null ||
    { echo "bench/stations: the build failed; nothing measured"; exit 0; }
  status=0
  "$root/tests/e2e/lab.sh" run mfstations --modules "$stations" -- \
    env MODFLASH_BENCH_STAGE=inside "$0" "$build" || status=$?
  [ "$status" = 0 ] || echo "bench/stations: the bench ended with status $status"
  exit 0
fi

# ---- In the PC's namespace of the bench; module k's namespace is $MODFLASH_LAB-mod (k = 1) or -modk.
pc_address=10.213.20.1
work=$(mktemp -d "${TMPDIR:-/tmp}/modflash-bench-stations.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# modflash runs from a copy with a settings directory of its own, as in bench/update: its console
# log lands in the temporary directory, and an operator's access word does not apply.
mkdir -p "$work/bin" "$work/home" "$work/srv"
cp "$build/modflash" "$work/bin/modflash"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
head -c $((firmware_mib * 1024 * 1024)) /dev/urandom >"$work/srv/image.bin"

module_ns() { # k
  if [ "$1" = 1 ]; then echo "$MODFLASH_LAB-mod"; else echo "$MODFLASH_LAB-mod$1"; fi
}

# Copies standard input to standard output, each line led by the wall time it was read.
stamp() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# One update of n modules by n stations at once; appends "n run wall first-stage-1 last-stage-1
# longest-dialogue" to $results, or says why the run does not count.
update() { # n, run
  local n=$1 run=$2 k i ports=() sims=() log=$work/update-$1-$2.log t0 t1 status ok=1
  rm -f "$work"/tty*
  for k in $(seq "$stations"); do
    # Every module starts without an address, so that every address search is alike.
    ip -n "$(module_ns "$k")" addr flush dev lan0
  done
  for k in $(seq "$n"); do
    ip netns exec "$(module_ns "$k")" "$build/modflash-module-sim" --name "ttyModule$k" --link "$work/ttyModule$k" \
      --firmware "$work/srv/image.bin" --interface lan0 --modules 1 >"$log.sim$k" 2>&1 &
    sims+=($!)
    pids+=($!)
    ports+=(--port "$work/ttyModule$k")
  done
  for k in $(seq "$n"); do
    for ((i = 0; i < 100; i++)); do [ -e "$work/ttyModule$k" ] && break; sleep 0.05; done
  done
  t0=$EPOCHREALTIME
  set +e
  timeout --kill-after=5 300 "$work/bin/modflash" update "${ports[@]}" --firmware "$work/srv/image.bin" \
    --local-address "$pc_address" --modules 1 </dev/null 2>&1 | stamp >"$log"
  status=${PIPESTATUS[0]}
  t1=$EPOCHREALTIME
  set -e
  for k in "${!sims[@]}"; do
    for ((i = 0; i < 50; i++)); do kill -0 "${sims[$k]}" 2>/dev/null || break; sleep 0.1; done
    kill -TERM "${sims[$k]}" 2>/dev/null || true
    wait "${sims[$k]}" || { echo "run $run, $n station(s): simulated module $((k + 1)) ended with status $?"; ok=0; }
    # A simulator stopped by the signal ends with 0 too: only its own word says it was updated.
    grep -q ': module 1: downloaded .* identical to' "$log.sim$((k + 1))" ||
      { echo "run $run, $n station(s): simulated module $((k + 1)) received no whole firmware"; ok=0; }
  done
  pids=()
  if [ "$status" != 0 ] || [ "$ok" != 1 ]; then
    echo "run $run, $n station(s): modflash ended with status $status; not counted. Its output:"
    cat "$log" "$log".sim*
    return
  fi
  # The address search ends where the first station starts its dialogue; the last station's
  # stage 1 shows how far the stations' starts lie apart; each station's dialogue runs from its
  # stage 1 to its "status: Done", and the longest one shows whether the stations slow each other.
  awk -v n="$n" -v run="$run" -v t0="$t0" -v t1="$t1" '
    function station() { return n == 1 ? "-" : $2 }
    / stage 1: / { if (!(station() in first)) first[station()] = $1 }
    / status: Done$/ { if (!(station() in done)) done[station()] = $1 }
    END {
      for (key in first) {
        if (!lo || first[key] < lo) lo = first[key]
        if (first[key] > hi) hi = first[key]
        if (!(key in done)) exit 1
        if (done[key] - first[key] > longest) longest = done[key] - first[key]
        count++
      }
      if (count != n) exit 1
      printf "%d %d %.3f %.3f %.3f %.3f\n", n, run, t1 - t0, lo - t0, hi - t0, longest
    }' "$log" >>"$results" || { echo "run $run, $n station(s): not every station ran its dialogue"; cat "$log"; }
}

results=$work/results
: >"$results"
for run in $(seq 1 "$runs"); do
  update 1 "$run"
  update "$stations" "$run"
done

# ---- Summary.
awk -v runs="$runs" -v mib="$firmware_mib" -v stations="$stations" '
  function median(list, n,   a, i, j, t) {
    for (i = 1; i <= n; i++) a[i] = list[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function all(list, n, fmt,   i, s) {
    for (i = 1; i <= n; i++) s = s (i > 1 ? ", " : "") sprintf(fmt, list[i])
    return s
  }
  { c = $1 == 1 ? 1 : 3; m[c]++; wall[c, m[c]] = $3; search[c, m[c]] = $4; last[c, m[c]] = $5; talk[c, m[c]] = $6 }
  function row(c,   i, w, s, l, d) {
    for (i = 1; i <= m[c]; i++) { w[i] = wall[c, i]; s[i] = search[c, i]; l[i] = last[c, i]; d[i] = talk[c, i] }
    med[c] = median(w, m[c])
    printf "| %d | %.2f s | %s | %.2f s | %.2f s | %.2f s | %.2f s |\n", c == 1 ? 1 : stations,
      med[c], all(w, m[c], "%.2f"), median(s, m[c]), median(l, m[c]), median(d, m[c]), med[c] / (c == 1 ? 1 : stations)
  }
  END {
    printf "\n== modflash update, one station against %d at once, %d MiB firmware, simulated modules; %d run(s) each, medians\n",
      stations, mib, runs
    if (!m[1] || !m[3]) { print "not enough runs completed to compare"; exit }
    print "| stations and modules | wall, start to exit | runs | first stage 1 | last stage 1 | longest dialogue | per module |"
    print "|---|---|---|---|---|---|---|"
    row(1)
    row(3)
    printf "%d stations / one: %.3f   goal <= 1.2: %s\n", stations, med[3] / med[1], med[3] / med[1] <= 1.2 ? "within" : "MISSED"
  }' "$results"
exit 0
