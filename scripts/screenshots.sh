#!/usr/bin/env bash
# Pictures of the editor for people to look at, never compared by any test:
#   - window/: the standalone program's window on a virtual display (larger than the window),
#     with a fresh settings folder, at 768 x 507, 1024 x 675 and 1536 x 1013 for the editor, in
#     both engines (resized and clicked with xdotool, captured with ImageMagick's import). With no
#     sound card it opens no audio device and never prepares the processor, so these show the
#     empty panel under the program's options bar;
#   - panel/: the main panel on a prepared processor (files in all four slots, meters lit and
#     clipping, the tuner at 440 Hz, a message, "Loading...", each side panel, a mono output),
#     drawn in process.
#   bash scripts/screenshots.sh [FOLDER]      (default: /tmp/vantor2-screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-/tmp/vantor2-screenshots}")"
case "$out/" in "$(pwd)"/*) echo "Choose a folder outside the source tree." >&2; exit 1 ;; esac

bash scripts/setup.sh >/dev/null # xdotool and ImageMagick come with the other packages
build_dir="${VANTOR2_BUILD_DIR:-build}"
bash scripts/build.sh --target Vantor2_Standalone --target panel_snapshots >/dev/null
program="$(realpath "$build_dir/deliverables/Vantor2_artefacts/Release/Standalone/Vantor2")"

rm -rf "$out/window" "$out/panel"
mkdir -p "$out/window" "$out/panel"
xvfb-run -a "$build_dir/tests/editor/panel_snapshots" "$out/panel" >/dev/null

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" xvfb-run -a -s "-screen 0 1920x1400x24" bash -c '
  set -eu
  program=$1 out=$2
  "$program" >/dev/null 2>&1 &
  pid=$!
  trap "kill -INT $pid 2>/dev/null; wait $pid 2>/dev/null || true" EXIT
  window=$(xdotool search --sync --onlyvisible --name "^Vantor2$" | head -n 1)
  sleep 2
  # The window holds the options bar and the editor, drawn for 1024 x 675 at first.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  extra_w=$((WIDTH - 1024)) extra_h=$((HEIGHT - 675))
  for engine in nam vtr; do
    for size in 768x507 1024x675 1536x1013; do
      w=${size%x*} h=${size#*x}
      # At the screen'"'"'s corner, so that the program never shrinks the window to keep it on screen.
      xdotool windowmove "$window" 0 0
      xdotool windowsize "$window" $((w + extra_w)) $((h + extra_h))
      sleep 1
      # The engine button, from its design place scaled to the editor.
      if [ "$engine" = vtr ]; then x=133; else x=215; fi
      xdotool mousemove --window "$window" $((extra_w / 2 + x * w / 1024)) $((extra_h + 32 * h / 675)) click 1
      xdotool mousemove --window "$window" 5 5
      sleep 1
      import -window "$window" "$out/window-$engine-$size.png"
      echo "$out/window-$engine-$size.png"
    done
  done
' bash "$program" "$out/window"
ls "$out/panel"/*.png
