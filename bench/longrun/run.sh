#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A long run of `modflash serve`: five workers, each a steady stream of short transfers one after
# the other (downloads with tftp-hpa, curl and busybox, uploads with atftp that are checked and
# removed), so that five transfers run at any moment, for SECONDS (default 300). Prints the
# server's resident memory and open file descriptors at the start (after a warm-up), every
# period, and at the end, with the count of transfers and of failures. A measurement: it exits
# 1 only when a transfer went wrong.
# Usage: bench/longrun/run.sh [BUILD_DIR (default build)] [SECONDS (default 300)]
# As root it runs inside a network namespace of its own; otherwise on loopback, a free port.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-300}

if [ -z "${MODFLASH_BENCH_NETNS:-}" ]; then
  cmake --build "$build" --target modflash >/dev/null
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
    exec env MODFLASH_BENCH_NETNS=1 unshare -n -- "$0" "$build" "$seconds"
  fi
else
  ip link set lo up
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/srv" "$work/out"
for size in 100 511 512 2000 9000; do head -c "$size" /dev/urandom >"$work/srv/f$size.bin"; done
port=6969
if [ -z "${MODFLASH_BENCH_NETNS:-}" ]; then
  port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
"$build/modflash" serve "$work/srv" --port "$port" >"$work/serve.log" 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 50); do grep -q '^serving' "$work/serve.log" && break; sleep 0.1; done

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$server/status"; }
fds() { ls "/proc/$server/fd" | wc -l; }

# worker N: short transfers until the stop file appears; one line per transfer in its log.
worker() {
  local n=$1 i=0 file out status
  local sizes=(100 511 512 2000 9000)
  while [ ! -e "$work/stop" ]; do
    i=$((i + 1))
    file="f${sizes[$(((i + n) % 5))]}.bin"
    out="$work/out/w$n"
    status=ok
    case $(((i + n) % 4)) in
      0) tftp -m binary 127.0.0.1 "$port" -c get "$file" "$out" >/dev/null 2>&1 && cmp -s "$out" "$work/srv/$file" || status=fail ;;
      1) curl -s -o "$out" "tftp://127.0.0.1:$port/$file" && cmp -s "$out" "$work/srv/$file" || status=fail ;;
      2) busybox tftp -g -r "$file" -l "$out" 127.0.0.1 "$port" >/dev/null 2>&1 && cmp -s "$out" "$work/srv/$file" || status=fail ;;
      3) atftp --put -l "$work/srv/$file" -r "up-$n-$i.bin" 127.0.0.1 "$port" >/dev/null 2>&1 &&
           cmp -s "$work/srv/up-$n-$i.bin" "$work/srv/$file" || status=fail
         rm -f "$work/srv/up-$n-$i.bin" ;;
    esac
    echo "$status" >>"$work/worker-$n.log"
  done
}

for n in 1 2 3 4 5; do worker "$n" & pids+=("$!"); done
sleep 5 # warm-up: every worker under way
count() { cat "$work"/worker-*.log 2>/dev/null | wc -l; }
failed() { cat "$work"/worker-*.log 2>/dev/null | grep -c fail || true; }
printf '%8s %10s %8s %9s %9s\n' seconds transfers failed "RSS KiB" "open fds"
start_rss=$(rss) start_fds=$(fds)
printf '%8d %10d %8d %9d %9d\n' 0 "$(count)" "$(failed)" "$start_rss" "$start_fds"
begin=$(date +%s)
period=$((seconds / 10 > 0 ? seconds / 10 : 1))
while [ $(($(date +%s) - begin)) -lt "$seconds" ]; do
  sleep "$period"
  printf '%8d %10d %8d %9d %9d\n' $(($(date +%s) - begin)) "$(count)" "$(failed)" "$(rss)" "$(fds)"
done
touch "$work/stop"
for pid in "${pids[@]:1}"; do wait "$pid" 2>/dev/null || true; done
# The links of the last transfers end; then the server is back to its idle state.
sleep 10
end_rss=$(rss) end_fds=$(fds)
begun=$(grep -c '^begun ' "$work/serve.log" || true)
ended=$(grep -c '^ended ' "$work/serve.log" || true)
echo "$(count) transfers in ${seconds} s, $(failed) failed; server: RSS $start_rss -> $end_rss KiB, open fds $start_fds -> $end_fds; $begun begun, $ended ended"
grep '^ended ' "$work/serve.log" | sed -E 's/.*: //' | sort | uniq -c
# The transfers that did not complete, with the lines of their peer before them.
grep -v 'completed$' "$work/serve.log" | grep '^ended ' | head -20 | while IFS= read -r line; do
  peer=$(echo "$line" | awk '{ print $2 }')
  grep -F " $peer " "$work/serve.log" | tail -4 | sed 's/^/  /'
done
[ "$(failed)" -eq 0 ]
