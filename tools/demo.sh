#!/usr/bin/env bash
# make demo: the add-in, driven through v8host as the host drives it, uploads a sample goods
# table through the scale library to the scale simulator, and the scale's table is checked
# against the goods table. Usage: demo.sh BUILD_DIR [--serial] [--goods N] [--keep]
set -euo pipefail
build="${1:-build/linux-x64}"
shift || true
exec python3 "$(dirname "$0")/demo/demo.py" --build "$build" "$@"
