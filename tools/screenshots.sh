#!/usr/bin/env bash
# Screenshots of the desktop program under Xvfb, without and with a
# compositing manager (xcompmgr): the main window (with its shadow where the
# desktop composites), the source, file type and result pages with the bundled
# demo image scanned, the previews of a picture, a document, an archive and a
# PDF page in the result page's pane and the preview window, the assist menu,
# every message box kind, the about box and the main window in the second language.
#   tools/screenshots.sh [BUILD-DIR] [OUTPUT-DIR]
# Needs xvfb, xauth and xcompmgr (tools/install-deps.sh does not install them:
# only this script uses them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(realpath -m "${2:-$build/screenshots}")
cmake --build "$build" --target selvane_gui_screenshots selvane-gui >/dev/null
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The bundled demo image is the source of the page screenshots.
xz -dc samples/demo.img.xz > "$scratch/demo.img"

xvfb-run -a -s "-screen 0 1280x800x24" env \
  XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch" SELVANE_DATA_DIR="$scratch/data" \
  QT_QPA_PLATFORM=xcb demo="$scratch/demo.img" tool="$build/tests/gui/selvane_gui_screenshots" out="$out" bash -c '
    set -e
    "$tool" "$out" plain- "$demo"
    rm -rf "$XDG_CONFIG_HOME"
    xcompmgr -n & compositor=$!
    sleep 1
    "$tool" "$out" composited- "$demo"
    kill $compositor
  '
ls "$out"
