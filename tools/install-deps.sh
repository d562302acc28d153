#!/usr/bin/env bash
# Installs the Debian packages needed to build and test Selvane, only those
# missing. Quiet when everything is already there.
set -euo pipefail

packages=(g++ cmake make pkg-config xz-utils python3 clang libclang-rt-14-dev libgtest-dev libbenchmark-dev libblkid-dev libudev-dev liblzma-dev zlib1g-dev strace ccache)
# A FUSE driver that mounts a FAT image without naming it in the mount table:
# the destination checks are tested against it (skipped where FUSE cannot mount).
packages+=(fusefat)
# The desktop entry is checked by desktop-file-validate.
packages+=(desktop-file-utils)
# The desktop program: Qt 6 Widgets, Designer layouts (UiTools needs the OpenGL
# development package), D-Bus, and the image format plugins.
packages+=(qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libxkbcommon-dev libqt6opengl6-dev
  libqt6svg6-dev qt6-image-formats-plugins libxcb1-dev)
# The preview: archives and office packages read with libarchive, the first page
# of a PDF rendered with poppler, older Word/Excel/PowerPoint files through catdoc.
packages+=(libarchive-dev libpoppler-qt6-dev catdoc)
# Reading drives as a desktop user goes through UDisks2 and polkit; the test of
# that path starts both (with udev) on a private bus when it runs as root.
packages+=(udisks2 polkitd)
# The shadow's test runs the windows on a virtual X server, with and without a
# compositing manager.
packages+=(xvfb xauth xcompmgr)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
