#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, running and testing modflash need, and any named
# on the command line (`make format` asks for clang-format this way).
# Idempotent and silent when everything is there; waits for a package lock held by another apt.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libvterm-dev libgl-dev
  qt6-qpa-plugins xvfb xauth fonts-liberation fonts-dejavu-core
  socat iproute2 iputils-ping procps psmisc
  curl tftp-hpa atftp busybox
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: these Debian packages are missing, and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# apt waits up to ten minutes for the dpkg lock itself; the package lists' lock is retried here.
apt() {
  local attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y \
         -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 "$@" >"$log" 2>&1; then
      return 0
    fi
    grep -qiE 'could not get lock|unable to lock|is another process using it' "$log" || return 1
    sleep 15
  done
  return 1
}

echo "setup: installing ${missing[*]}" >&2
# A fresh machine may have no package lists yet; fetch them only when the install needs them.
if ! apt install --no-install-recommends "${missing[@]}"; then
  if ! apt update || ! apt install --no-install-recommends "${missing[@]}"; then
    cat "$log" >&2
    echo "setup: installing the packages failed (see above)" >&2
    exit 1
  fi
fi
