#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Transfers over a bad link: the real clients (curl, tftp-hpa, atftp, busybox) download from and
# upload to `modflash serve` through modflash-lossy-relay, which drops, repeats, delays and
# reorders datagrams with a seeded random source, inside a network namespace of its own.
# Every transfer must end byte-identical, or with an error on the client's side and an ended
# line on the server's that is not "completed"; a file that arrives is never corrupted, an
# upload that failed is never left under its name, no temporary file stays, and the server ends
# every link (each "begun" line has its "ended" line) soon after the last client.
#
# Usage: lossy-links.sh BUILD_DIR [--size BYTES] [--clients "curl tftp-hpa ..."] [--table FILE]
#                                 LOSS:REPEAT:REORDER...
# Each LOSS:REPEAT:REORDER is a row of fractions, e.g. 0.1:0.05:0.05. Prints one line per
# transfer: rate, client, direction, outcome, seconds, what the server said. Exits 1 if any
# transfer broke a rule, 77 when it cannot run here (needs root for the namespace), never when
# CI=true.
set -euo pipefail

build=$(cd "${1:?usage: lossy-links.sh BUILD_DIR [options] ROW...}" && pwd)
shift
size=3000
clients="curl tftp-hpa atftp busybox"
table=""
rows=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --table) table=$2; shift 2 ;;
    *) rows+=("$1"); shift ;;
  esac
done
[ ${#rows[@]} -gt 0 ] || rows=(0:0:0)

if [ -z "${MODFLASH_LOSSY_NETNS:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    if [ "${CI:-}" = true ]; then
      echo "lossy-links: needs root for a network namespace, and CI must run it" >&2
      exit 1
    fi
    echo "lossy-links: SKIPPED: needs root for a network namespace of its own" >&2
    exit 77
  fi
  args=(--size "$size" --clients "$clients")
  [ -n "$table" ] && args+=(--table "$table")
  exec env MODFLASH_LOSSY_NETNS=1 unshare -n -- "$0" "$build" "${args[@]}" "${rows[@]}"
fi
ip link set lo up

for program in curl tftp atftp busybox; do
  command -v "$program" >/dev/null || { echo "lossy-links: $program is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

srv="$work/srv"
mkdir -p "$srv" "$work/local"
head -c "$size" /dev/urandom >"$srv/down.bin"
server_port=6969
"$build/modflash" serve "$srv" --port "$server_port" >"$work/serve.log" 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 50); do grep -q '^serving' "$work/serve.log" && break; sleep 0.1; done
grep -q '^serving' "$work/serve.log" || { cat "$work/serve.log" >&2; exit 1; }

# client direction port remote local: runs one transfer, at most two minutes.
transfer() {
  local client=$1 direction=$2 port=$3 remote=$4 local=$5
  local t=(timeout 120)
  case "$client/$direction" in
    curl/get) "${t[@]}" curl -sS -o "$local" "tftp://127.0.0.1:$port/$remote" ;;
    curl/put) "${t[@]}" curl -sS -T "$local" "tftp://127.0.0.1:$port/$remote" ;;
    tftp-hpa/get) "${t[@]}" tftp -m binary 127.0.0.1 "$port" -c get "$remote" "$local" ;;
    tftp-hpa/put) "${t[@]}" tftp -m binary 127.0.0.1 "$port" -c put "$local" "$remote" ;;
    atftp/get) "${t[@]}" atftp --get -r "$remote" -l "$local" 127.0.0.1 "$port" ;;
    atftp/put) "${t[@]}" atftp --put -l "$local" -r "$remote" 127.0.0.1 "$port" ;;
    busybox/get) "${t[@]}" busybox tftp -g -r "$remote" -l "$local" 127.0.0.1 "$port" ;;
    busybox/put) "${t[@]}" busybox tftp -p -l "$local" -r "$remote" 127.0.0.1 "$port" ;;
  esac
}

failures=0
results="$work/results"
: >"$results"
row_index=0
relay_port=7000
for row in "${rows[@]}"; do
  IFS=: read -r loss repeat reorder <<<"$row"
  row_index=$((row_index + 1))
  for direction in get put; do
    # One wave per direction: at most four transfers at once, under the server's five links.
    wave=()
    client_index=0
    for client in $clients; do
      client_index=$((client_index + 1))
      relay_port=$((relay_port + 1))
      seed=$((row_index * 100 + client_index * 2))
      [ "$direction" = put ] && seed=$((seed + 1))
      "$build/modflash-lossy-relay" --listen "$relay_port" --server "127.0.0.1:$server_port" --loss "$loss" \
        --repeat "$repeat" --reorder "$reorder" --delay 5 --seed "$seed" >"$work/relay-$relay_port.log" 2>&1 &
      relay=$!
      pids+=("$relay")
      name="$client-$row_index-$direction.bin"
      if [ "$direction" = get ]; then
        local_file="$work/local/$name"
        remote=$name
        cp "$srv/down.bin" "$srv/$name"
      else
        local_file="$work/local/up-$client.bin"
        head -c "$size" /dev/urandom >"$local_file"
        remote=$name
      fi
      (
        sleep 0.2
        start=$(date +%s.%N)
        status=0
        transfer "$client" "$direction" "$relay_port" "$remote" "$local_file" >"$work/$name.out" 2>&1 || status=$?
        end=$(date +%s.%N)
        echo "$status $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')" >"$work/$name.status"
        kill "$relay" 2>/dev/null || true
      ) &
      wave+=("$!:$client:$name:$local_file:$remote")
    done
    for entry in "${wave[@]}"; do
      IFS=: read -r pid client name local_file remote <<<"$entry"
      wait "$pid" || true
      read -r status seconds <"$work/$name.status"
      if [ "$direction" = get ]; then
        if [ "$status" -eq 0 ]; then
          if cmp -s "$local_file" "$srv/$name"; then outcome=identical; else outcome=CORRUPTED; fi
        else
          outcome="client error ($status)"
        fi
      else
        if [ -e "$srv/$remote" ] && ! cmp -s "$local_file" "$srv/$remote"; then
          outcome=CORRUPTED
        elif [ "$status" -eq 0 ]; then
          if [ -e "$srv/$remote" ]; then outcome=identical; else outcome="LOST (client ok, no file)"; fi
        elif [ -e "$srv/$remote" ]; then
          outcome="stored (client error $status)"
        else
          outcome="client error ($status), nothing stored"
        fi
      fi
      echo "$row $client $direction $name $outcome|$seconds" >>"$results"
    done
  done
done

# Every link ends: each begun transfer has its ended line within the server's drop time.
for _ in $(seq 150); do
  begun=$(grep -c '^begun ' "$work/serve.log" || true)
  ended=$(grep -c '^ended ' "$work/serve.log" || true)
  [ "$begun" -eq "$ended" ] && break
  sleep 0.1
done
if [ "$begun" -ne "$ended" ]; then
  echo "lossy-links: the server still holds $((begun - ended)) links after the last client" >&2
  failures=$((failures + 1))
fi
leftovers=$(find "$srv" -name '.tftp-upload.*' | wc -l)
if [ "$leftovers" -ne 0 ]; then
  echo "lossy-links: $leftovers temporary upload files left in the served folder" >&2
  failures=$((failures + 1))
fi

printf '%-16s %-9s %-4s %-38s %8s  %s\n' "loss:rep:reord" client dir outcome seconds server >"$work/table"
while IFS= read -r line; do
  row=${line%% *}; rest=${line#* }
  client=${rest%% *}; rest=${rest#* }
  direction=${rest%% *}; rest=${rest#* }
  name=${rest%% *}; rest=${rest#* }
  outcome=${rest%|*}; seconds=${rest##*|}
  server_said=$(grep -F "\"$name\"" "$work/serve.log" | grep '^ended ' | sed -E 's/.*: //' | head -1)
  [ -n "$server_said" ] || server_said="(no line)"
  printf '%-16s %-9s %-4s %-38s %8s  %s\n' "$row" "$client" "$direction" "$outcome" "$seconds" "$server_said" >>"$work/table"
  # Byte-identical, or a clear error on both sides: the client fails and the server's line
  # says the transfer did not complete (an upload whose last ACK was lost is stored whole and
  # counts as identical on the server's side).
  broken=""
  case "$outcome" in
    CORRUPTED* | LOST*) broken=$outcome ;;
    identical | stored*) ;;
    *) [ "$server_said" = completed ] || [ "$server_said" = "(no line)" ] && broken="client failed, server said: $server_said" ;;
  esac
  [ "$server_said" = "(no line)" ] && broken="the server never ended the transfer"
  if [ -n "$broken" ]; then
    echo "lossy-links: $client $direction at $row: $broken" >&2
    cat "$work/$name.out" >&2
    failures=$((failures + 1))
  fi
done <"$results"
cat "$work/table"
[ -n "$table" ] && cp "$work/table" "$table"
if [ "$failures" -ne 0 ]; then
  echo "--- serve log" >&2
  cat "$work/serve.log" >&2
  exit 1
fi
