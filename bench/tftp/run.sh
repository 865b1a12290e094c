#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Downloads a 64 MiB file in 512-byte blocks with curl and with tftp-hpa's client, from
# `modflash serve` and from tftpd-hpa's in.tftpd, in the same run and in turns, and reports
# throughput and server CPU seconds per MiB as medians and as ratios.
# Usage: bench/tftp/run.sh [BUILD_DIR (default build)] [ROUNDS (default 5)]
# As root it runs inside a network namespace of its own; otherwise on loopback, free ports.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}

install_tftpd() {
  command -v in.tftpd >/dev/null && return 0
  [ "$(id -u)" -eq 0 ] || { echo "bench: tftpd-hpa is missing; install it as root" >&2; exit 1; }
  # The package would start a daemon on UDP port 69 of the machine: forbid starting services.
  local policy=/usr/sbin/policy-rc.d status=0 made=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && made=1
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600)
  "${apt[@]}" install --no-install-recommends tftpd-hpa >/dev/null ||
    { "${apt[@]}" update >/dev/null && "${apt[@]}" install --no-install-recommends tftpd-hpa >/dev/null; } ||
    status=$?
  if [ -n "$made" ]; then rm -f "$policy"; trap - EXIT; fi
  [ "$status" -eq 0 ] || { echo "bench: installing tftpd-hpa failed" >&2; exit 1; }
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    systemctl disable --now tftpd-hpa >/dev/null 2>&1 || true
  fi
}

# Installing needs the machine's network; the measuring runs in a namespace of its own.
if [ -z "${MODFLASH_BENCH_NETNS:-}" ]; then
  install_tftpd
  cmake --build "$build" --target modflash >/dev/null
fi
# Inside a private network namespace nothing else shares the loopback, and it vanishes with us.
if [ "$(id -u)" -eq 0 ] && [ -z "${MODFLASH_BENCH_NETNS:-}" ] && command -v unshare >/dev/null; then
  exec env MODFLASH_BENCH_NETNS=1 unshare -n -- "$0" "$build" "$rounds"
fi
if [ -n "${MODFLASH_BENCH_NETNS:-}" ]; then
  ip link set lo up
  # in.tftpd resolves its -a address with AI_ADDRCONFIG, which finds nothing on a host that
  # has loopback addresses only.
  ip addr add 10.200.0.1/32 dev lo
fi

for tool in curl tftp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
groups=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for group in "${groups[@]}"; do rmdir "$group" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"
mkdir -m 755 "$work/srv"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/srv/image.bin"
chmod 644 "$work/srv/image.bin"
mib=64

free_port() {
  if [ -n "${MODFLASH_BENCH_NETNS:-}" ]; then echo "$1"; return; fi
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

port_modflash=$(free_port 6969)
port_tftpd=$(free_port 6970)
# Server CPU time is read from a control group of each server's own: in.tftpd forks a child
# per transfer and does not reap it into its own times, and a group counts exited members.
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  cgroot=/sys/fs/cgroup
  cgusage() { awk '/^usage_usec/ { printf "%.6f", $2 / 1e6 }' "$1/cpu.stat"; }
elif [ -d /sys/fs/cgroup/cpuacct ]; then
  cgroot=/sys/fs/cgroup/cpuacct
  cgusage() { awk '{ printf "%.6f", $1 / 1e9 }' "$1/cpuacct.usage"; }
else
  echo "bench: no cgroup (v2, or v1 cpuacct) to count server CPU time in" >&2; exit 1
fi
cg_modflash="$cgroot/modflash-bench-$$-modflash"
cg_tftpd="$cgroot/modflash-bench-$$-tftpd"
mkdir "$cg_modflash" "$cg_tftpd"
groups+=("$cg_modflash" "$cg_tftpd")

# Each server joins its group before it starts, so every thread and child is counted.
sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$cg_modflash" \
  "$build/modflash" serve "$work/srv" --port "$port_modflash" >"$work/modflash.log" 2>&1 &
pids+=($!); pid_modflash=$!
sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$cg_tftpd" \
  in.tftpd -L -s "$work/srv" -a "127.0.0.1:$port_tftpd" 2>"$work/tftpd.log" &
pids+=($!); pid_tftpd=$!
sleep 0.5
kill -0 "$pid_modflash" "$pid_tftpd" || { cat "$work"/*.log >&2; exit 1; }

download() { # client port output
  case "$1" in
    curl) curl -s --tftp-blksize 512 -o "$3" "tftp://127.0.0.1:$2/image.bin" ;;
    tftp-hpa) tftp -m binary 127.0.0.1 "$2" -c get image.bin "$3" ;;
  esac
}

results="$work/results"
: >"$results"
for round in $(seq 1 "$rounds"); do
  for client in curl tftp-hpa; do
    for server in modflash tftpd; do
      if [ "$server" = modflash ]; then group=$cg_modflash port=$port_modflash; else group=$cg_tftpd port=$port_tftpd; fi
      rm -f "$work/out.bin"
      before=$(cgusage "$group")
      start=$(date +%s.%N)
      download "$client" "$port" "$work/out.bin"
      end=$(date +%s.%N)
      sleep 0.2 # in.tftpd's child ends after the client
      after=$(cgusage "$group")
      cmp -s "$work/out.bin" "$work/srv/image.bin" || { echo "bench: $client from $server: copy differs" >&2; exit 1; }
      echo "$client $server $(awk -v s="$start" -v e="$end" -v b="$before" -v a="$after" -v mib="$mib" \
        'BEGIN { printf "%.4f %.5f", mib / (e - s), (a - b) / mib }')" >>"$results"
      echo "round $round: $client from $server: $(tail -1 "$results" | awk '{ printf "%.1f MiB/s, %.4f CPU s/MiB", $3, $4 }')" >&2
    done
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "64 MiB, 512-byte blocks, $rounds rounds, medians ($(nproc) cores):"
printf '%-9s %-9s %12s %14s\n' client server "MiB/s" "CPU s/MiB"
verdict=0
for client in curl tftp-hpa; do
  for server in modflash tftpd; do
    rate=$(awk -v c="$client" -v s="$server" '$1 == c && $2 == s { print $3 }' "$results" | median)
    cpu=$(awk -v c="$client" -v s="$server" '$1 == c && $2 == s { print $4 }' "$results" | median)
    printf '%-9s %-9s %12.1f %14.5f\n' "$client" "$server" "$rate" "$cpu"
    eval "rate_${server}=$rate cpu_${server}=$cpu"
  done
  # >= 1: modflash is as fast as tftpd-hpa or faster; <= 1: it needs no more CPU per MiB.
  speed=$(awk -v m="$rate_modflash" -v t="$rate_tftpd" 'BEGIN { printf "%.2f", m / t }')
  cpu=$(awk -v m="$cpu_modflash" -v t="$cpu_tftpd" 'BEGIN { printf "%.2f", (t > 0) ? m / t : 0 }')
  echo "  $client: throughput modflash/tftpd-hpa = $speed (goal >= 1), CPU per MiB modflash/tftpd-hpa = $cpu (goal <= 1)"
  awk -v s="$speed" -v c="$cpu" 'BEGIN { exit !(s >= 1 && c <= 1) }' || verdict=1
done
[ "$verdict" -eq 0 ] && echo "goal met" || echo "goal NOT met"
