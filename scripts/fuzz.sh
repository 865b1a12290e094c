#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang, libFuzzer and the sanitizers into build-fuzz/, then runs
# each for SECONDS (default 20) on its seed corpus, one after the other. New inputs the fuzzer
# finds go to build-fuzz/corpus/, not into the repository; a crash stops the pass, and its input
# is left in build-fuzz/crashes/TARGET/ to be fixed and kept under fuzz/regressions/TARGET/.
# With FUZZ_FRESH=1 (the short pass of `make test`) it starts from the seeds and regression
# inputs alone and keeps nothing it finds, so the pass takes the same time on every run.
# With FUZZ_BUILD_ONLY=1 it stops once the targets are built (`make test` builds them early).
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_transfer_table fuzz_icmp_reply fuzz_console fuzz_loader_lines)
build=${FUZZ_BUILD:-build-fuzz}

# libFuzzer's runtime ships in clang's runtime library package.
./scripts/setup.sh clang libclang-rt-dev
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if ! [ -f "$build/build.ninja" ]; then
  CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
[ "${FUZZ_BUILD_ONLY:-}" = 1 ] && exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_LOGGING_RULES='modflash.*.debug=false'
fresh=""
if [ "${FUZZ_FRESH:-}" = 1 ]; then
  fresh=$(mktemp -d)
  trap 'rm -rf "$fresh"' EXIT
fi
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  [ -n "$fresh" ] && corpus="$fresh/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  log="$build/$target.log"
  echo "fuzz: $target for $seconds s"
  # Every run starts from the seeds and the regression inputs as well as what earlier runs found;
  # new inputs go to the first folder. A target may have no regression inputs yet.
  inputs=("$corpus")
  for folder in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
    [ -d "$folder" ] && inputs+=("$folder")
  done
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "${inputs[@]}" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target FAILED; the input is in $crashes/" >&2
    status=1
    continue
  fi
  sed -nE 's/^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb|new_units_added): *(.*)/  \1 \2/p' "$log"
done
exit $status
