#!/usr/bin/env bash
# The installed game: cmake --install into a fresh prefix, then one headless level played from
# there, with the content it found beside itself (not the source tree's).
set -euo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tiptoe share/applications/tiptoe.desktop share/icons/hicolor/256x256/apps/tiptoe.png \
         share/tiptoe/content/Resources/Game/Settings.json; do
  [[ -e "$prefix/$f" ]] || { echo "the install lacks $f" >&2; exit 1; }
done
grep -qx 'Exec=tiptoe' "$prefix/share/applications/tiptoe.desktop"
out=$(cd / && "$prefix/bin/tiptoe" --headless --autoplay 1 --data-dir "$prefix/data" --reset)
grep -q '^level stage=1 ' <<<"$out" || { echo "no level played: $out" >&2; exit 1; }
grep -qF "content in $prefix/share/tiptoe/content" "$prefix/data/tiptoe.log" ||
  { echo "the installed program did not use its own content" >&2; exit 1; }
