#!/usr/bin/env bash
# Renders the skin's images from their SVG sources (skin/src/**/*.svg) into
# PNG files beside the layouts (skin/<same path>.png). The PNGs are committed,
# so a build needs no renderer; run this after changing a source.
# Needs rsvg-convert (package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../skin/src"
find . -name '*.svg' | while read -r source; do
  target="../${source%.svg}.png"
  mkdir -p "$(dirname "$target")"
  rsvg-convert -o "$target" "$source"
done
