#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing modflash need.
# Idempotent and quiet when everything is already there; waits for a busy package lock.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libqt6serialport6 libvterm-dev
  qt6-qpa-plugins libgl-dev
  xvfb xauth x11-apps fonts-liberation fonts-dejavu-core
  socat iproute2 iputils-ping procps psmisc
  curl tftp-hpa atftp busybox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
    echo "setup: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# DPkg::Lock::Timeout makes apt wait for a lock held by another apt or unattended-upgrades.
apt_opts=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 -qq)
if ! $sudo apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null; then
  $sudo apt-get "${apt_opts[@]}" update >/dev/null
  $sudo apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
