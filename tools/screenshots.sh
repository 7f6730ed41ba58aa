#!/usr/bin/env bash
# Draws the README's two pictures in a window under Xvfb: docs/start.png (the start screen) and
# docs/level.png (the autopilot about three seconds into the first level). Takes the program to
# use (default build/release/app/tiptoe); needs xvfb-run and xauth.
set -euo pipefail
cd "$(dirname "$0")/.."
tiptoe="${1:-build/release/app/tiptoe}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The pictures show the game, not the consent dialog.
cp -r content "$dir/content"
echo '{"consentRequired": false}' > "$dir/content/Resources/Sdk/Consent.json"
shot() {
  local name="$1" frames="$2"
  shift 2
  mkdir -p "$dir/$name"
  SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 720x1280x24" "$tiptoe" --seed 3 \
    --data-dir "$dir/$name" --content "$dir/content" --window 540x960 --frames "$frames" \
    --screenshot "docs/$name.png" "$@" >/dev/null 2>"$dir/$name/stderr" || { cat "$dir/$name/stderr"; exit 1; }
  echo "docs/$name.png"
}
shot start 420
shot level 480 --autoplay 1
