#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as a bench PC gets it: built from the build tree, installed with apt-get,
# checked by lintian, then used by an unprivileged user inside network namespaces (serving on
# UDP port 69 to a real client, the address search with real ICMP, one update of the simulated
# module), and removed again, leaving nothing but that user's own files.
#
#   package-test.sh BUILD
#
# Needs root (it installs a package and makes namespaces). Exit 77 (skipped) elsewhere, and on
# a machine where modflash is installed already: this test removes the package it installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)

fail() {
  echo "package-test: FAIL: $*" >&2
  exit 1
}

if [ "${PACKAGE_TEST_STAGE:-}" = inside ]; then
  # In the PC's namespace of the bench that lab.sh made; the package is installed.
  work=$PACKAGE_TEST_WORK
  home=$work/home
  as_user=("${nobody[@]}" env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8)
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT

  echo "== the installed modflash serve on UDP port 69, as user 65534"
  mkdir "$work/served"
  head -c 70000 /dev/urandom >"$work/served/image.bin"
  chmod -R a+rX "$work/served"
  "${as_user[@]}" /usr/bin/modflash serve "$work/served" >"$work/serve.log" 2>&1 &
  pids+=($!)
  fetched=0
  for _ in $(seq 50); do
    if curl -s --max-time 5 -o "$work/fetched.bin" "tftp://10.213.20.1/image.bin" 2>/dev/null &&
       [ -s "$work/fetched.bin" ]; then
      fetched=1
      break
    fi
    sleep 0.2
  done
  cat "$work/serve.log"
  [ "$fetched" = 1 ] || fail "no file was fetched from the installed server on port 69"
  cmp "$work/served/image.bin" "$work/fetched.bin" || fail "the fetched file differs from the served one"
  kill "${pids[0]}"
  wait "${pids[0]}" 2>/dev/null || true
  pids=()

  echo "== the installed modflash free-address with real ICMP, as user 65534"
  found=$("${as_user[@]}" /usr/bin/modflash free-address --local-address 10.213.20.1) ||
    fail "free-address failed: $found"
  echo "$found"
  grep -q '10\.213\.20\.2$' <<<"$found" || fail "free-address did not find 10.213.20.2"

  echo "== the installed simulated module, and modflash update without access to its console"
  head -c 300000 /dev/urandom >"$work/firmware.bin"
  chmod a+r "$work/firmware.bin"
  ip netns exec "$MODFLASH_LAB-mod" /usr/bin/modflash-module-sim --link "$work/ttyModule" \
    --firmware "$work/firmware.bin" --interface lan0 --modules 1 --device-default 192.168.0.50 &
  sim=$!
  pids+=($sim)
  for _ in $(seq 50); do [ -e "$work/ttyModule" ] && break; sleep 0.1; done
  [ -e "$work/ttyModule" ] || fail "the simulated module made no console"
  # As a USB serial adapter arrives: root's device, read and written by the group dialout.
  device=$(readlink -f "$work/ttyModule")
  chgrp dialout "$device"
  chmod 660 "$device"
  status=0
  refused=$("${as_user[@]}" /usr/bin/modflash update --port "$work/ttyModule" \
              --firmware "$work/firmware.bin" --local-address 10.213.20.1 --modules 1 2>&1) || status=$?
  echo "$refused"
  [ "$status" != 0 ] || fail "update ran without access to the serial port"
  grep -qi 'dialout' <<<"$refused" || fail "the refusal does not name the group dialout"

  echo "== modflash update as user 65534 in the group dialout"
  dialout=$(getent group dialout | cut -d: -f3)
  setpriv --reuid=65534 --regid=65534 --groups="$dialout" env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    /usr/bin/modflash update --port "$work/ttyModule" --firmware "$work/firmware.bin" \
    --local-address 10.213.20.1 --modules 1 | tee "$work/update.log" || fail "the update failed"
  grep -q 'summary: 1 updated, 0 failed' "$work/update.log" || fail "no update in the summary"
  wait "$sim" || fail "the simulated module reports a failure"
  pids=()

  echo "== the installed window starts for user 65534"
  "${as_user[@]}" QT_QPA_PLATFORM=offscreen /usr/bin/modflash --screenshot "$home/window.png" ||
    fail "the installed window did not start"
  exit 0
fi

build=$(cd "${1:-build}" && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "package-test: SKIP: installing a package needs root" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
if dpkg-query -W -f='${Status}' modflash 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-test: SKIP: a modflash package is installed on this machine; this test would remove it" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
"$root/scripts/setup.sh" help2man lintian

echo "== the package"
"$root/scripts/package-files.sh" "$build"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/modflash_*.deb)
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

echo "== lintian"
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" || fail "lintian reports errors"

work=$(mktemp -d)
chmod 755 "$work"
mkdir "$work/home"
chown 65534:65534 "$work/home"
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600 purge modflash >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== apt-get install $deb"
DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600 install "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install failed"; }
installed=1
getcap /usr/bin/modflash
getcap /usr/bin/modflash | grep -q 'cap_net_bind_service,cap_net_raw=ep' ||
  fail "the program lacks its two capabilities"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's%^\./%/%; /\/$/d' >"$work/files"

"$root/tests/e2e/lab.sh" run mfpkg -- env PACKAGE_TEST_STAGE=inside PACKAGE_TEST_WORK="$work" "$0"

echo "== apt-get purge modflash"
DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600 purge modflash >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge failed"; }
installed=0
left=0
while read -r file; do
  if [ -e "$file" ]; then
    echo "left behind: $file" >&2
    left=1
  fi
done <"$work/files"
[ "$left" = 0 ] || fail "files of the package are left after its removal"
strays=$(find /usr /etc -name '*modflash*' 2>/dev/null)
[ -z "$strays" ] || fail "files named modflash are left after the removal: $strays"
echo "== the user's own files, kept"
find "$work/home" -type f | sed "s%^$work/home%~%"
[ -n "$(find "$work/home" -name 'records.jsonl')" ] || fail "the user's records are missing"
echo "package-test: PASS"
