#!/usr/bin/env bash
# The Debian 11 (bullseye) root the shipped Linux binaries are built and tried in: its C library
# (2.31) is the oldest one 1C clients run, and its compiler builds against it. Made once with
# debootstrap and reused; a root is complete only once its marker is written.
# Usage: bullseye-root.sh ROOT
set -euo pipefail
root="$1"
mirror="${BULLSEYE_MIRROR:-http://deb.debian.org/debian}"
packages=g++,make,cmake,ninja-build,libpugixml-dev,binutils,python3
if [ -f "$root/.tavrix-root-complete" ]; then
    exit 0
fi
partial="$root.partial"
# A run that was cut short may have left the kernel's file systems mounted in its root.
{ findmnt -rn -o TARGET | grep -F "$(realpath -m "$partial")/" || true; } | sort -r | xargs -r umount -l
rm -rf --one-file-system "$partial"
mkdir -p "$(dirname "$root")"
debootstrap --variant=minbase --include="$packages" bullseye "$partial" "$mirror"
touch "$partial/.tavrix-root-complete"
rm -rf --one-file-system "$root"
mv "$partial" "$root"
