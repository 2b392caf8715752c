#!/bin/sh
# Runs the Netns.* tests of a network test program inside a network namespace of its own, with
# two interfaces on 10.77.1.0/24 and 10.77.2.0/24 (dummy interfaces, or a veth pair where the
# dummy driver is missing; both ends stay inside) and 127.0.0.2 on loopback. Nothing in the
# namespace reaches any other network.
# Usage: netns_test.sh TEST_PROGRAM
# Exits 77 (the test counts as skipped) where namespaces or interfaces cannot be made.
set -u
program="$1"
skip() {
    echo "skipped: $1"
    exit 77
}
command -v ip >/dev/null 2>&1 || skip "no ip command (Debian package iproute2)"
ns="zelnet$$"
ip netns add "$ns" 2>/dev/null || skip "network namespaces are not permitted here"
trap 'ip netns del "$ns" 2>/dev/null' EXIT
inside() {
    ip netns exec "$ns" "$@"
}
inside ip link set lo up || skip "cannot bring up loopback in the namespace"
if inside ip link add d1 type dummy 2>/dev/null && inside ip link add d2 type dummy 2>/dev/null; then
    first=d1
    second=d2
else
    inside ip link del d1 2>/dev/null
    inside ip link add v1 type veth peer name v2 2>/dev/null || skip "cannot make interfaces"
    first=v1
    second=v2
fi
inside ip addr add 10.77.1.1/24 dev "$first" || exit 1
inside ip addr add 10.77.2.1/24 dev "$second" || exit 1
inside ip addr add 127.0.0.2/8 dev lo || exit 1
inside ip link set "$first" up || exit 1
inside ip link set "$second" up || exit 1
ZEL_NETNS_TEST=1 inside "$program" --gtest_color=no --gtest_filter='Netns.*'
