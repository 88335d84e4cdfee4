#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then rebuilds the tests listed in
# tests/sanitize-targets.txt with AddressSanitizer and UndefinedBehaviorSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${RIMSHADE_BUILD_DIR:-build}"
RIMSHADE_BUILD_DIR="$build_dir" bash scripts/build.sh -DRIMSHADE_BUILD_TESTS=ON
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 900

sanitize_targets=$(grep -v -E '^\s*(#|$)' tests/sanitize-targets.txt || true)
if [ -n "$sanitize_targets" ]; then
  asan_dir="${build_dir}-sanitize"
  cmake -S . -B "$asan_dir" -G Ninja -DRIMSHADE_SANITIZE=ON -DRIMSHADE_BUILD_BENCHMARKS=OFF >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$asan_dir" -j "$(nproc)" --target $sanitize_targets
  # The slow unwinder: system libraries are built without frame pointers, and the fast one stops
  # in them, so a leak inside one would show no frame that its suppression could match.
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt" \
    ctest --test-dir "$asan_dir" -L sanitize --output-on-failure -j "$(nproc)" --timeout 900
fi
