#!/usr/bin/env bash
# Screenshots of the desktop program under Xvfb, without and with a
# compositing manager (xcompmgr). Without one: every page and window as a user
# meets them — the empty source page, an unreadable image, a card the user may
# not read (no disk service answers: the system bus is a socket nobody listens
# on), the bundled demo image as a USB stick and as an image file, the scan
# window mid-scan and its cancel question, a scan that found nothing, the
# search window, the result page of the demo stick and its previews (a picture,
# a document's text, an archive's listing and a PDF page in the pane, the
# preview window), the recovery window with
# its details (a destination that cannot take everything gives red rows), the
# disk image window, a result of a million records, and the pages in the
# second language. With one: the main window with its shadow, the pages, the
# assist menu and the boxes. tools/README.md lists the files.
#   tools/screenshots.sh [BUILD-DIR] [OUTPUT-DIR]
# Needs xvfb, xauth and xcompmgr (tools/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(realpath -m "${2:-$build/screenshots}")
cmake --build "$build" --target selvane_gui_screenshots selvane-gui >/dev/null
mkdir -p "$out"
scratch=$(mktemp -d)
destination="$scratch/destination"
mkdir -p "$destination"
mounted=
cleanup() {
  [ -n "$mounted" ] && umount "$destination" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
# The bundled demo image is the source of the page screenshots; a large sparse
# copy of it keeps a scan and an image copy running long enough to be seen.
xz -dc samples/demo.img.xz > "$scratch/demo.img"
cp --sparse=always "$scratch/demo.img" "$scratch/large.img"
truncate -s 3G "$scratch/large.img"
truncate -s 16M "$scratch/empty.img"
# A destination that cannot take everything: a small file system when this runs
# as root, else a category folder that may not be written.
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=160k selvane-shots "$destination" 2>/dev/null; then
  mounted=1
elif [ "$(id -u)" = 0 ]; then
  : > "$destination/photo"  # a file where the photo folder would go
else
  mkdir "$destination/photo" && chmod 555 "$destination/photo"
fi

xvfb-run -a -s "-screen 0 1280x800x24" env \
  XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch" SELVANE_DATA_DIR="$scratch/data" \
  QT_QPA_PLATFORM=xcb DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/no-system-bus" scratch="$scratch" destination="$destination" tool="$build/tests/gui/selvane_gui_screenshots" \
  out="$out" bash -c '
    set -e
    "$tool" "$out" plain- "$scratch/demo.img" "$scratch/large.img" "$scratch/empty.img" "$destination" "$scratch/tool"
    rm -rf "$XDG_CONFIG_HOME" "$SELVANE_DATA_DIR"
    xcompmgr -n & compositor=$!
    sleep 1
    "$tool" "$out" composited- "$scratch/demo.img"
    kill $compositor
  '
ls "$out"
