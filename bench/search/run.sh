#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs bench_search_gap inside a namespace lab of its own: the PC at 10.213.1.22, .2 to .20
# answering, .21 holding still, so the search walks 20 candidates and takes the last one after
# three attempts of 3.5 s. The lab is removed afterwards, also when the run fails.
#   bench/search/run.sh [BUILD_DIR]      (root; BUILD_DIR defaults to build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
program=$build/bench/search/bench_search_gap
[ -x "$program" ] || { echo "run.sh: build $program first (cmake --build $build --target bench_search_gap)" >&2; exit 2; }
lab=mfnet-$$
exec "$here/../../tests/net/netns-lab.sh" run "$lab" 22 "$(seq -s ' ' 2 20)" 21 -- \
    ip netns exec "$lab-pc" "$program" 10.213.1.22
