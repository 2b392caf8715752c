#!/usr/bin/env bash
# The tests of what `make package` wrote to dist/, side by side, each into its own log, shown in
# turn; the last line counts them all. Exit status 0 when none failed.
# Usage: run.sh --win32 BIN --win64 BIN --linux BIN [--class NAME] [--dist DIR]
set -uo pipefail
# Nothing written into the source tree.
export PYTHONDONTWRITEBYTECODE=1
here="$(cd "$(dirname "$0")" && pwd)"
dist=dist class=T_TavrixLBSDrv win32= win64= linux=
while [ $# -gt 0 ]; do
    case "$1" in
        --win32) win32="$2" ;; --win64) win64="$2" ;; --linux) linux="$2" ;;
        --class) class="$2" ;; --dist) dist="$2" ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
abs() { realpath -m "$1"; }
dist=$(abs "$dist") win32=$(abs "$win32") win64=$(abs "$win64") linux=$(abs "$linux")
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
cd "$here"
declare -A pid
suites=(bundle deb windows)
python3 bundle_test.py --dist "$dist" --linux "$linux" --win64 "$win64" --class "$class" \
    >"$logs/bundle" 2>&1 & pid[bundle]=$!
python3 linux_package_test.py --dist "$dist" >"$logs/deb" 2>&1 & pid[deb]=$!
python3 windows_install_test.py --dist "$dist" --win32 "$win32" --win64 "$win64" \
    --linux "$linux" >"$logs/windows" 2>&1 & pid[windows]=$!
status=0
for suite in "${suites[@]}"; do
    wait "${pid[$suite]}" || status=1
    cat "$logs/$suite"
done
# Each suite ends with "SUITE: N passed, N failed, N skipped".
cat "$logs"/* | awk '/^[a-z]+: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$/ {
    p += $2; f += $4; s += $6 } END { printf "package: %d passed, %d failed, %d skipped\n", p, f, s }'
exit $status
