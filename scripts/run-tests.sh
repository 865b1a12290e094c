#!/usr/bin/env bash
# Runs every test of the build directory given (default: build).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
exec ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
