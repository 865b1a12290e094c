#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Downloads a 64 MiB file from `modflash serve` and from the TFTP servers a user would pick
# instead (tftpd-hpa, atftpd, dnsmasq), in the same run and in turns, in three modes: 512-byte
# blocks without options, blksize 1468, and blksize 1468 with windowsize 8 (the servers that
# support each). Reports throughput and server CPU seconds per MiB as medians and as ratios to
# the peers, and each server's peak memory while it serves the file.
# Usage: bench/tftp/run.sh [BUILD_DIR (default build)] [ROUNDS (default 5)]
# Needs root: it installs the peers and runs everything inside a network namespace of its own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
peers=${MODFLASH_BENCH_PEERS:-/var/cache/modflash-bench}

[ "$(id -u)" -eq 0 ] || { echo "bench: run as root (it installs the peer servers and makes a network namespace)" >&2; exit 1; }

apt_install() {
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600)
  "${apt[@]}" install --no-install-recommends "$@" >/dev/null ||
    { "${apt[@]}" update >/dev/null && "${apt[@]}" install --no-install-recommends "$@" >/dev/null; }
}

# The peers. Their packages would start daemons on UDP port 69 of the machine: services are
# forbidden from starting while installing (a temporary policy-rc.d, unless one is there), and
# dnsmasq comes as dnsmasq-base, the program without its service. atftpd's package conflicts
# with tftpd-hpa's, so it is unpacked into a cache folder and run from there, never installed.
install_peers() {
  local need=()
  command -v in.tftpd >/dev/null || need+=(tftpd-hpa)
  command -v dnsmasq >/dev/null || need+=(dnsmasq-base)
  command -v atftp >/dev/null || need+=(atftp)
  if [ "${#need[@]}" -gt 0 ]; then
    local policy=/usr/sbin/policy-rc.d made=""
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && made=1
      trap 'rm -f /usr/sbin/policy-rc.d' EXIT
    fi
    local status=0
    apt_install "${need[@]}" || status=$?
    if [ -n "$made" ]; then rm -f "$policy"; trap - EXIT; fi
    [ "$status" -eq 0 ] || { echo "bench: installing ${need[*]} failed" >&2; exit 1; }
    if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
      systemctl disable --now tftpd-hpa >/dev/null 2>&1 || true
    fi
  fi
  if [ ! -x "$peers/atftpd/usr/sbin/atftpd" ]; then
    mkdir -p "$peers"
    (cd "$peers" && rm -f atftpd_*.deb && apt-get download atftpd >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get download atftpd >/dev/null; })
    rm -rf "$peers/atftpd" && dpkg-deb -x "$peers"/atftpd_*.deb "$peers/atftpd"
    apt_install libwrap0 libpcre2-8-0
  fi
}

if [ -z "${MODFLASH_BENCH_NETNS:-}" ]; then
  install_peers
  cmake --build "$build" --target modflash >/dev/null
  # Inside a private network namespace nothing else shares the loopback, and it vanishes with us.
  exec env MODFLASH_BENCH_NETNS=1 unshare -n -- "$0" "$build" "$rounds"
fi
ip link set lo up
# in.tftpd resolves its -a address with AI_ADDRCONFIG, which finds nothing on a host that has
# loopback addresses only.
ip addr add 10.200.0.1/32 dev lo

for tool in curl tftp atftp; do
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
mkdir -m 777 "$work/srv"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/srv/image.bin"
chmod 644 "$work/srv/image.bin"
mib=64

# Server CPU time from a control group of each server's own: in.tftpd forks a child per
# transfer and atftpd a thread, and a group counts every member, exited or not.
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  cgroot=/sys/fs/cgroup
  cgusage() { awk '/^usage_usec/ { printf "%.6f", $2 / 1e6 }' "$1/cpu.stat"; }
elif [ -d /sys/fs/cgroup/cpuacct ]; then
  cgroot=/sys/fs/cgroup/cpuacct
  cgusage() { awk '{ printf "%.6f", $1 / 1e9 }' "$1/cpuacct.usage"; }
else
  echo "bench: no cgroup (v2, or v1 cpuacct) to count server CPU time in" >&2; exit 1
fi

servers=(modflash tftpd atftpd dnsmasq)
declare -A port group
port=([modflash]=6969 [tftpd]=6970 [atftpd]=6971 [dnsmasq]=69)
for server in "${servers[@]}"; do
  group[$server]="$cgroot/modflash-bench-$$-$server"
  mkdir "${group[$server]}"
  groups+=("${group[$server]}")
done

# Each server joins its group before it starts, so every thread and child is counted.
start_in() { # server command...
  local server=$1; shift
  sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "${group[$server]}" "$@" >"$work/$server.log" 2>&1 &
  pids+=($!)
  eval "pid_$server=$!"
}
start_in modflash "$build/modflash" serve "$work/srv" --port "${port[modflash]}"
start_in tftpd in.tftpd -L -s "$work/srv" -a "127.0.0.1:${port[tftpd]}"
start_in atftpd "$peers/atftpd/usr/sbin/atftpd" --daemon --no-fork --port "${port[atftpd]}" \
  --bind-address 127.0.0.1 --user root --group root --logfile /dev/null --maxthread 10 "$work/srv"
start_in dnsmasq dnsmasq --no-daemon --conf-file=/dev/null --port=0 --enable-tftp --tftp-root="$work/srv" \
  --listen-address=127.0.0.1 --bind-interfaces --user=root --pid-file="$work/dnsmasq.pid"
sleep 0.5
for server in "${servers[@]}"; do
  eval "pid=\$pid_$server"
  kill -0 "$pid" || { echo "bench: $server did not start:" >&2; cat "$work/$server.log" >&2; exit 1; }
done
fresh_idle=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid_modflash/status") # before any transfer

# The modes: which servers take part (the ones that support it) and which clients ask.
modes=(plain blksize window)
declare -A mode_servers mode_clients mode_title
mode_title=([plain]="512-byte blocks, no options" [blksize]="blksize 1468" [window]="blksize 1468, windowsize 8")
mode_servers=([plain]="modflash tftpd atftpd dnsmasq" [blksize]="modflash tftpd atftpd dnsmasq"
  [window]="modflash atftpd")
mode_clients=([plain]="curl tftp-hpa" [blksize]="curl atftp" [window]="atftp")

download() { # mode client port output
  local url="tftp://127.0.0.1:$3/image.bin"
  case "$1/$2" in
    plain/curl) curl -sS --tftp-no-options -o "$4" "$url" ;;
    plain/tftp-hpa) tftp -m binary 127.0.0.1 "$3" -c get image.bin "$4" ;;
    blksize/curl) curl -sS --tftp-blksize 1468 -o "$4" "$url" ;;
    blksize/atftp) atftp --option "blksize 1468" --get -r image.bin -l "$4" 127.0.0.1 "$3" ;;
    window/atftp) atftp --option "blksize 1468" --option "windowsize 8" --get -r image.bin -l "$4" 127.0.0.1 "$3" ;;
  esac
}

# The resident memory of every process of a group, in KiB.
group_rss() {
  local total=0 pid rss
  for pid in $(cat "$1/cgroup.procs" 2>/dev/null); do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${rss:-0}))
  done
  echo "$total"
}

results="$work/results"
: >"$results"
for round in $(seq 1 "$rounds"); do
  for mode in "${modes[@]}"; do
    for client in ${mode_clients[$mode]}; do
      # Each round starts with another server, so that none always comes first after a change.
      read -r -a order <<<"${mode_servers[$mode]}"
      shift_by=$(((round - 1) % ${#order[@]}))
      order=("${order[@]:$shift_by}" "${order[@]:0:$shift_by}")
      for server in "${order[@]}"; do
        rm -f "$work/out.bin"
        before=$(cgusage "${group[$server]}")
        start=$(date +%s.%N)
        download "$mode" "$client" "${port[$server]}" "$work/out.bin" >"$work/client.log" 2>&1 ||
          { echo "bench: $client from $server ($mode) failed:" >&2; cat "$work/client.log" >&2; exit 1; }
        end=$(date +%s.%N)
        sleep 0.2 # in.tftpd's child ends after the client
        after=$(cgusage "${group[$server]}")
        cmp -s "$work/out.bin" "$work/srv/image.bin" ||
          { echo "bench: $client from $server ($mode): copy differs" >&2; exit 1; }
        echo "$mode $client $server $(awk -v s="$start" -v e="$end" -v b="$before" -v a="$after" -v mib="$mib" \
          'BEGIN { printf "%.4f %.5f", mib / (e - s), (a - b) / mib }')" >>"$results"
        echo "round $round, $mode: $client from $server: $(tail -1 "$results" |
          awk '{ printf "%.1f MiB/s, %.4f CPU s/MiB", $4, $5 }')" >&2
      done
    done
  done
done

# Memory, on its own pass so that sampling never slows a timed download: each server's
# resident memory (all its processes) before a download, and the most seen during one.
memory="$work/memory"
: >"$memory"
for mode in plain window; do
  client=${mode_clients[$mode]%% *}
  for server in ${mode_servers[$mode]}; do
    idle=$(group_rss "${group[$server]}")
    download "$mode" "$client" "${port[$server]}" "$work/out.bin" >/dev/null 2>&1 &
    client_pid=$!
    peak=$idle
    while kill -0 "$client_pid" 2>/dev/null; do
      now=$(group_rss "${group[$server]}")
      [ "$now" -gt "$peak" ] && peak=$now
      sleep 0.05
    done
    wait "$client_pid" || { echo "bench: memory pass: $client from $server failed" >&2; exit 1; }
    echo "$mode $server $idle $peak" >>"$memory"
  done
done
eval "pid=\$pid_modflash"
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
value() { awk -v m="$1" -v c="$2" -v s="$3" -v f="$4" '$1 == m && $2 == c && $3 == s { print $f }' "$results" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
check() { awk "BEGIN { exit !($1) }"; }

verdict=0
goal() { # text condition
  if check "$2"; then echo "  goal met: $1"; else echo "  goal NOT met: $1"; verdict=1; fi
}

echo
echo "64 MiB per download, $rounds rounds, medians ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
for mode in "${modes[@]}"; do
  echo
  echo "${mode_title[$mode]}:"
  printf '  %-9s %-9s %9s %11s %14s %16s\n' client server "MiB/s" "CPU s/MiB" "speed m/peer" "CPU/MiB m/peer"
  for client in ${mode_clients[$mode]}; do
    rate_m=$(value "$mode" "$client" modflash 4)
    cpu_m=$(value "$mode" "$client" modflash 5)
    for server in ${mode_servers[$mode]}; do
      rate=$(value "$mode" "$client" "$server" 4)
      cpu=$(value "$mode" "$client" "$server" 5)
      if [ "$server" = modflash ]; then
        printf '  %-9s %-9s %9.1f %11.4f\n' "$client" "$server" "$rate" "$cpu"
      else
        printf '  %-9s %-9s %9.1f %11.4f %14s %16s\n' "$client" "$server" "$rate" "$cpu" \
          "$(ratio "$rate_m" "$rate")" "$(ratio "$cpu_m" "$cpu")"
      fi
      eval "rate_${server}=$rate cpu_${server}=$cpu"
    done
    case "$mode" in
      plain)
        for peer in tftpd atftpd dnsmasq; do
          eval "r=\$rate_$peer c=\$cpu_$peer"
          goal "$client: speed >= $peer's ($(ratio "$rate_m" "$r"))" "$rate_m >= $r"
          goal "$client: CPU per MiB below $peer's ($(ratio "$cpu_m" "$c"))" "$cpu_m < $c"
        done
        goal "$client: CPU per MiB <= 0.7 x tftpd-hpa's ($(ratio "$cpu_m" "$cpu_tftpd"))" "$cpu_m <= 0.7 * $cpu_tftpd"
        ;;
      blksize) goal "$client: speed >= tftpd-hpa's ($(ratio "$rate_m" "$rate_tftpd"))" "$rate_m >= $rate_tftpd" ;;
      window) goal "$client: speed >= 1.2 x atftpd's ($(ratio "$rate_m" "$rate_atftpd"))" "$rate_m >= 1.2 * $rate_atftpd" ;;
    esac
  done
done

echo
echo "Resident memory, KiB (idle before a download, peak during it; sampled every 50 ms):"
printf '  %-26s %-9s %8s %8s %8s\n' mode server idle peak growth
while read -r mode server idle peak; do
  printf '  %-26s %-9s %8d %8d %8d\n' "${mode_title[$mode]}" "$server" "$idle" "$peak" $((peak - idle))
done <"$memory"
echo "  modflash: $fresh_idle KiB before its first transfer, high-water mark (VmHWM) after all of them $hwm KiB"
goal "modflash's peak memory <= idle + 5 MB ($((hwm - fresh_idle)) KiB more)" "($hwm - $fresh_idle) * 1024 <= 5000000"
echo
[ "$verdict" -eq 0 ] && echo "every goal met" || echo "some goal NOT met"
