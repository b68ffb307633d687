#!/usr/bin/env bash
# Draws the editor's pictures into a review folder and makes a contact sheet of them, then takes
# pictures of the editor window in both engines at three sizes and of the VTR creator panel in its
# states (window/), for people to look at.
# Nothing of it is committed or compared.
#   bash scripts/art-review.sh [FOLDER]      (default: /tmp/vantor2-art-review)
# Needs ImageMagick's montage (Debian's imagemagick, installed here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-/tmp/vantor2-art-review}")"
case "$out/" in "$(pwd)"/*) echo "Choose a folder outside the source tree." >&2; exit 1 ;; esac

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if ! command -v montage >/dev/null; then
  as_root apt-get install -y -qq --no-install-recommends imagemagick >&2
fi

rm -rf "$out/pictures" "$out/tiles"
mkdir -p "$out/tiles"
/usr/bin/python3 -B resources/art/generate.py "$out/pictures"

# Long strips are shown by five of their frames (first, quarter, half, three quarters, last).
tile() {  # file frames vertical
  local file=$1 frames=$2 vertical=$3 name
  name=$(basename "$file")
  if [ "$frames" -le 2 ]; then
    cp "$file" "$out/tiles/$name"
    return
  fi
  local w h
  w=$(identify -format '%w' "$file")
  h=$(identify -format '%h' "$file")
  local fw=$w fh=$h crops=()
  if [ "$vertical" = 1 ]; then fh=$((h / frames)); else fw=$((w / frames)); fi
  for f in 0 $((frames / 4)) $((frames / 2)) $((3 * frames / 4)) $((frames - 1)); do
    if [ "$vertical" = 1 ]; then crops+=("(" "$file" -crop "${fw}x${fh}+0+$((f * fh))" +repage ")")
    else crops+=("(" "$file" -crop "${fw}x${fh}+$((f * fw))+0" +repage ")"); fi
  done
  convert "${crops[@]}" -background none +append "$out/tiles/$name"
}

for file in "$out"/pictures/*; do
  case "$(basename "$file")" in
    blackKnob.png) tile "$file" 129 0 ;;
    blueKnob.png) tile "$file" 128 0 ;;
    IRknob.PNG) tile "$file" 101 1 ;;
    tunerFrames.png) tile "$file" 240 1 ;;
    *) tile "$file" 1 0 ;;
  esac
done

montage -label '%f' "$out"/tiles/* -geometry '360x240>+8+8' -tile 7x -background '#7a7a78' \
  -font /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf -fill black -pointsize 11 \
  "$out/contact-sheet.png"
echo "$out/contact-sheet.png"

# The editor window as it draws them, in each engine at the smallest, the design and the largest
# window size. Needs a configured build folder (scripts/build.sh makes ./build).
build_dir="${VANTOR2_BUILD_DIR:-build}"
if [ ! -f "$build_dir/build.ninja" ]; then
  echo "No build in $build_dir: run scripts/build.sh first for the window snapshots." >&2
  exit 1
fi
cmake --build "$build_dir" --target editor_snapshots >&2
rm -rf "$out/window"
"$build_dir/tests/editor/editor_snapshots" "$out/window"
