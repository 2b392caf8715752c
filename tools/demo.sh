#!/usr/bin/env bash
# The add-in driven as the host drives it, through v8host. Usage: demo.sh BUILD_DIR
set -euo pipefail
build="${1:-build/linux-x64}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
addin="$build/bin/libtavrixdrv_n8.so"
v8host="$build/bin/v8host"

echo "== The add-in as the host sees it"
"$v8host" --addin "$addin" describe

echo
echo "== A session: settings, then Open and Close (the scale library comes with a later release)"
printf '%s' "$work" > "$work/logdir.txt"
sed "s|s:@LOGDIR|s:@$work/logdir.txt|" "$here/demo/host_session.txt" > "$work/session.txt"
TAVRIX_REGISTRY="$work/registry.reg" "$v8host" --addin "$addin" run "$work/session.txt"

echo
echo "== The operation log it wrote (Windows-1251, shown as UTF-8)"
iconv -f CP1251 -t UTF-8 "$work/TavrixLBSDrvN8.log" | tr -d '\r'
