#!/usr/bin/env bash
# Installs what is missing, builds the application (not the tests), and starts Rimshade.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh app
RIMSHADE_BUILD_TARGETS=Rimshade bash scripts/build.sh
build_dir="${RIMSHADE_BUILD_DIR:-build}"
exec "$build_dir/App/Rimshade" "$@"
