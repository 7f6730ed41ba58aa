#!/usr/bin/env bash
# Draws the README's pictures in a window under Xvfb: docs/start.png (the start screen),
# docs/level.png (the autopilot about three seconds into the first level), docs/skins.png (the
# same with a glove, a ring and a crown worn) and docs/shop.png (the shop opened by a click on its
# button). Takes the program to use (default build/release/app/tiptoe); needs xvfb-run, xauth,
# xdotool and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
tiptoe="$(realpath "${1:-build/release/app/tiptoe}")"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The pictures show the game, not the consent dialog.
cp -r content "$dir/content"
echo '{"consentRequired": false}' > "$dir/content/Resources/Sdk/Consent.json"

# A player who owns and wears a few skins, with coins to spend.
dressed() {
  mkdir -p "$1"
  python3 - "$1/prefs.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE prefs(key TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN "
           "('int','float','string')), value NOT NULL)")
rows = [("moneys", "int", 1250), ("cons", "int", 1)]
for category, default, worn in [("GLOVES", "bare", "harley"), ("JEWELS", "plain", "goldring"),
                                ("RIDERS", "none", "crown")]:
    rows += [("ShopData_" + category, "string", default + "," + worn + ","),
             ("SelectedShopSkin_" + category, "string", worn)]
db.executemany("INSERT INTO prefs VALUES (?, ?, ?)", rows)
db.commit()
PY
}

# shot NAME FRAMES [game options]. With CLICK="X Y SECONDS" a click lands on the 540x960 window
# at that point that many seconds after the start.
shot() {
  local name="$1" frames="$2"
  shift 2
  mkdir -p "$dir/$name"
  SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 720x1280x24" bash -c '
    "$@" &
    game=$!
    if [ -n "$CLICK" ]; then
      read -r x y after <<< "$CLICK"
      sleep "$after"
      win=$(xdotool search --sync --name Tiptoe | head -n 1)
      xdotool mousemove --window "$win" "$x" "$y" click 1
    fi
    wait "$game"' _ "$tiptoe" --seed 3 --data-dir "$dir/$name" --content "$dir/content" \
    --window 540x960 --frames "$frames" --screenshot "docs/$name.png" "$@" \
    >/dev/null 2>"$dir/$name/stderr" || { cat "$dir/$name/stderr"; exit 1; }
  echo "docs/$name.png"
}
export CLICK=""
shot start 420
shot level 480 --autoplay 1
dressed "$dir/skins"
shot skins 480 --autoplay 1
dressed "$dir/shop"
CLICK="75 530 4.5" shot shop 420
