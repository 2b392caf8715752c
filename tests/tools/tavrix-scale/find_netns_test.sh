#!/bin/sh
# Runs the FindNetns.* tests of the tool's test program in a network namespace of its own, with
# two simulated scales, each in a namespace of its own, joined to the tool's by a bridge on
# 10.78.1.0/24 (the tool 10.78.1.1, the scales .11 and .12). Each scale binds the same UDP port
# on all its addresses, as a scale does, which two scales in one namespace could not. Nothing
# in the namespaces reaches any other network, so the broadcasts are safe.
# Usage: find_netns_test.sh TEST_PROGRAM SIMULATOR
# Exits 77 (the test counts as skipped) where namespaces, bridges or veth pairs cannot be made.
set -u
program="$1"
sim="$2"
port=5101
skip() {
    echo "skipped: $1"
    exit 77
}
command -v ip >/dev/null 2>&1 || skip "no ip command (Debian package iproute2)"
tool="tsfind$$"
first="tsfinda$$"
second="tsfindb$$"
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait
    for n in "$tool" "$first" "$second"; do ip netns del "$n" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$tool" 2>/dev/null || skip "network namespaces are not permitted here"
ip netns add "$first" && ip netns add "$second" || exit 1
for n in "$tool" "$first" "$second"; do ip -n "$n" link set lo up || exit 1; done
ip -n "$tool" link add br0 type bridge 2>/dev/null || skip "cannot make a bridge"
ip -n "$tool" addr add 10.78.1.1/24 dev br0 || exit 1
ip -n "$tool" link set br0 up || exit 1
number=11
for n in "$first" "$second"; do
    ip -n "$tool" link add "v$number" type veth peer name eth0 netns "$n" 2>/dev/null ||
        skip "cannot make veth pairs"
    ip -n "$tool" link set "v$number" master br0 up || exit 1
    ip -n "$n" addr add "10.78.1.$number/24" dev eth0 || exit 1
    ip -n "$n" link set eth0 up || exit 1
    number=$((number + 1))
done
start() {
    ip netns exec "$1" "$sim" --address 0.0.0.0 --answer-any --tcp "$port" --serial off \
        --id-text "$2" --mask "$3" --exit-after 600000 </dev/null >"$work/$1.out" 2>&1 &
    pids="$pids $!"
}
start "$first" "FIRST NETNS SCALE" 11
start "$second" "SECOND NETNS SCALE" 12
for n in "$first" "$second"; do
    tries=0
    until grep -q '"ready"' "$work/$n.out" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then
            echo "a simulator did not start:"
            cat "$work/$n.out"
            exit 1
        fi
        sleep 0.1
    done
done
TAVRIX_FIND_NETNS=1 TAVRIX_FIND_PORT="$port" ip netns exec "$tool" "$program" --gtest_color=no \
    --gtest_filter='FindNetns.*'
