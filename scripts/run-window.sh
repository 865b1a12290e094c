#!/usr/bin/env bash
# Opens the window: on the desktop when there is one, else on a virtual X display.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
shift || true
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/modflash" "$@"
fi
echo "run: no display; starting the window on a virtual X display (xvfb-run)" >&2
exec xvfb-run -a "$build/modflash" "$@"
