#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The loss table: every real client, both directions, at 0, 5, 10 and 20 % loss, each rate with
# and without repeats and reordering, through modflash-lossy-relay inside a network namespace
# of its own (tests/tftp/lossy-links.sh does the work and the checks). Needs root.
# Usage: bench/lossy/run.sh [BUILD_DIR (default build)] [BYTES (default 8192)]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${2:-8192}
cmake --build "$build" --target modflash modflash-lossy-relay >/dev/null
exec "$root/tests/tftp/lossy-links.sh" "$build" --size "$size" \
  0:0:0 0.05:0:0 0.05:0.05:0.05 0.10:0:0 0.10:0.05:0.05 0.20:0:0 0.20:0.05:0.05
