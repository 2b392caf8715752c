#!/usr/bin/env bash
# make bench: runs the upload benchmark of a Linux build with a registry of its own that names
# the build's scale library. Usage: run.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build/linux-x64}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelvaro\\TavrixLBSDrvN8]\r\n"DLLPath"="%s/bin/"\r\n' \
    "$build" > "$work/registry.reg"
TAVRIX_REGISTRY="$work/registry.reg" LOCALAPPDATA="$work" "$build/bin/upload_bench" "${@:2}"
