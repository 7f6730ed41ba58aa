#!/usr/bin/env bash
# Installs what is missing, builds the whole test suite under address and undefined-behaviour
# sanitizers and runs it; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)" "$@"
