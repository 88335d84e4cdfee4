#!/usr/bin/env bash
# Configures and builds into ./build (or $RIMSHADE_BUILD_DIR): everything, or only the targets named in
# $RIMSHADE_BUILD_TARGETS. Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${RIMSHADE_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
targets=()
for target in ${RIMSHADE_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
