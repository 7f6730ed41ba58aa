#!/usr/bin/env bash
# Draws the README's pictures in a window under Xvfb: docs/start.png (the start screen),
# docs/level.png (the autopilot about three seconds into the first level), docs/skins.png (the
# same with a glove, a ring and a crown worn), docs/shop.png (the shop opened by a click on its
# button) and the screens after a level: docs/chest_room.png, docs/gift.png and docs/lottery.png.
# Takes the program to use (default build/release/app/tiptoe); needs xvfb-run, xauth, xdotool,
# python3 and ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
tiptoe="$(realpath "${1:-build/release/app/tiptoe}")"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The pictures show the game, not the consent dialog.
cp -r content "$dir/content"
echo '{"consentRequired": false}' > "$dir/content/Resources/Sdk/Consent.json"

# A player who reached a stage: saved progress with these int keys ("Stage=3" "Keys=1").
reached() {
  mkdir -p "$1"
  python3 - "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1] + "/prefs.sqlite")
db.execute("CREATE TABLE prefs(key TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN "
           "('int','float','string')), value NOT NULL)")
rows = [("moneys", "int", 740), ("cons", "int", 1)]
rows += [(kv.split("=")[0], "int", int(kv.split("=")[1])) for kv in sys.argv[2:]]
db.executemany("INSERT INTO prefs VALUES (?, ?, ?)", rows)
db.commit()
PY
}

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

# during NAME STEP SECONDS: the autopilot plays on from the saved stage; the window is captured
# SECONDS after the log says the after-level step STEP opened. A window's frames follow the real
# clock, so a moment is found by the log rather than by a frame count.
during() {
  local name="$1" step="$2" after="$3"
  SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 720x1280x24" bash -c '
    "$1" --seed 3 --data-dir "$2" --content "$3" --window 540x960 --full-resolution --autoplay 3 \
      >/dev/null 2>"$2/stderr" &
    game=$!
    win=$(xdotool search --sync --name Tiptoe | head -n 1)
    until grep -q "after the level: $4" "$2/tiptoe.log" 2>/dev/null; do
      kill -0 "$game" 2>/dev/null || exit 1
      sleep 0.05
    done
    sleep "$5"
    import -window "$win" "$6"
    kill "$game"' _ "$tiptoe" "$dir/$name" "$dir/content" "$step" "$after" "docs/$name.png" ||
    { cat "$dir/$name/stderr"; exit 1; }
  echo "docs/$name.png"
}
reached "$dir/chest_room" Stage=3 Keys=1
during chest_room chestRoom 5
reached "$dir/gift" Stage=5
during gift gift 1
reached "$dir/lottery" Stage=8
during lottery lottery 3
