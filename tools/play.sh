#!/usr/bin/env bash
# Installs what the game needs and is missing, builds the game alone (preset "game") and starts it.
# Arguments are passed to the game (try --help). Everything but the game's own output goes to
# stderr, so that stdout carries the autopilot's summary lines alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --game >&2
cmake --preset game >&2
cmake --build --preset game -j "$(nproc)" >&2
exec build/game/app/tiptoe "$@"
