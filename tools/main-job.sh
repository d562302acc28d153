#!/usr/bin/env bash
# Installs what is missing and builds Selvane. With a display ($DISPLAY or
# $WAYLAND_DISPLAY) it starts the desktop program with the bundled sample disk
# image as a source, ready to scan; without one it runs the command line demo:
# a deep scan of that image that recovers everything on it into ./selvane-demo
# (photo/, document/, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSELVANE_BUILD_TESTS=OFF >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build -j"$(nproc)"
  if [ -x build/app/selvane-gui ]; then
    # The sample image is unpacked beside the build; the program only reads it.
    xz -dc samples/demo.img.xz > build/demo.img
    exec ./build/app/selvane-gui build/demo.img
  fi
  echo "main-job: the desktop program was not built (Qt 6 missing); running the command line demo" >&2
else
  cmake --build build -j"$(nproc)" --target selvane
fi
# The demo wants an empty folder; this one is the script's own from an earlier run.
rm -rf selvane-demo
./build/selvane demo
