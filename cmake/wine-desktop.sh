#!/bin/sh
# Starts or stops the program that holds Wine's desktop for a test run (see
# tests/support/wine_desktop_keeper_win32.cpp).
# Usage: wine-desktop.sh start PREFIX_DIR KEEPER_EXE STATE_DIR
#        wine-desktop.sh stop STATE_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in
start)
    prefix="$2"; keeper="$3"; state="$4"
    mkdir -p "$state"
    rm -f "$state/stop" "$state/ready"
    # Detached, its output nowhere: the test runner waits for the pipes it hands a test.
    setsid sh "$here/wine-run.sh" "$prefix" "$keeper" 'Z:'"$(echo "$state/stop" | tr / '\\')" \
        'Z:'"$(echo "$state/ready" | tr / '\\')" </dev/null >"$state/keeper.log" 2>&1 &
    i=0
    while [ ! -f "$state/ready" ]; do
        i=$((i + 1))
        if [ $i -gt 1200 ]; then
            echo "wine-desktop.sh: the keeper did not start within 120 s" >&2
            cat "$state/keeper.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "wine desktop held"
    ;;
stop)
    state="$2"
    touch "$state/stop"
    i=0
    while [ -f "$state/ready" ] && [ $i -lt 150 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    echo "wine desktop let go"
    ;;
*)
    echo "usage: wine-desktop.sh start PREFIX KEEPER STATE_DIR | stop STATE_DIR" >&2
    exit 2
    ;;
esac
