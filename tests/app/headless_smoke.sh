#!/usr/bin/env bash
# The program starts from an empty data directory, plays the loading scene into the game scene
# headless, saves, and a second run reads the same saves back.
set -euo pipefail
tiptoe="$1"
content="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Nobody answers the consent dialog in a headless run: a copy of the content asks for none.
cp -r "$content" "$dir/content"
echo '{"consentRequired": false}' > "$dir/content/Resources/Sdk/Consent.json"
"$tiptoe" --headless --frames 600 --seed 7 --data-dir "$dir" --content "$dir/content" 2>"$dir/stderr1"
test -f "$dir/prefs.sqlite" || { echo "no prefs.sqlite after the run"; exit 1; }
grep -q "Tiptoe ran 600 frames" "$dir/tiptoe.log" || { echo "the log lacks the run line"; cat "$dir/tiptoe.log"; exit 1; }
grep -q "Stages/Pack1/Stage_01" "$dir/tiptoe.log" || { echo "the first stage never loaded"; cat "$dir/tiptoe.log"; exit 1; }
mode=$(stat -c %a "$dir/prefs.sqlite")
[ "$mode" = 600 ] || { echo "prefs.sqlite has mode $mode"; exit 1; }
"$tiptoe" --headless --frames 10 --data-dir "$dir" --content "$dir/content" 2>"$dir/stderr2"
# Bad arguments and unusable directories are refused with a message, not a crash.
if "$tiptoe" --headless --frames 1 --content "$dir/nope" 2>/dev/null; then echo "a missing content folder was accepted"; exit 1; fi
if "$tiptoe" --headless --frames 1 --data-dir /proc/tiptoe 2>/dev/null; then echo "an unusable data dir was accepted"; exit 1; fi
if "$tiptoe" --window 12x 2>/dev/null; then echo "a bad window size was accepted"; exit 1; fi
# With no display a window run is refused before it leaves anything in the data directory, and
# nothing it prints before the refusal speaks of a window.
if env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$tiptoe" --frames 1 --data-dir "$dir/nodisplay" \
    >"$dir/nodisplay.out" 2>&1; then
  echo "a window run without a display was accepted"; exit 1
fi
[ ! -e "$dir/nodisplay" ] || { echo "the refused window run left files behind: $(ls -A "$dir/nodisplay")"; exit 1; }
head -1 "$dir/nodisplay.out" | grep -q "cannot open a window" ||
  { echo "the refusal is not the first line:"; cat "$dir/nodisplay.out"; exit 1; }
echo "headless smoke run passed"
