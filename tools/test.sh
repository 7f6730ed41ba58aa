#!/usr/bin/env bash
# Installs what is missing, builds the whole test suite under address and undefined-behaviour
# sanitizers and runs it; exits non-zero on any failure. Arguments go to ctest, except --long:
# then the long tests (label "long": the autopilot's soak of 1,000 levels) run afterwards, in a
# build of the program with the leak sanitizer alone (build/lsan), which plays at nearly full
# speed, and then each fuzz target of tests/fuzz for a minute, in a clang build (build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
args=()
for arg in "$@"; do
  if [ "$arg" = "--long" ]; then long=1; else args+=("$arg"); fi
done
bash tools/install-deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)" "${args[@]}"
if [ "$long" = 1 ]; then
  cmake --preset lsan >/dev/null
  cmake --build --preset lsan -j "$(nproc)"
  ctest --preset lsan-long "${args[@]}"
  # The fuzz targets (tests/fuzz), a short run each, in a clang build of their own (build/fuzz).
  bash tools/install-deps.sh --fuzz
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)"
  ctest --preset fuzz-long "${args[@]}"
fi
