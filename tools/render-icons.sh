#!/usr/bin/env bash
# Renders the application icon skin/icons/selvane.svg into the hicolor PNG
# sizes that are committed beside it (skin/icons/hicolor/NxN/apps/selvane.png),
# so the build itself needs no SVG renderer. Run it after changing the SVG.
# Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../skin/icons"
command -v rsvg-convert >/dev/null || { echo "render-icons: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" selvane.svg -o "hicolor/${size}x${size}/apps/selvane.png"
done
