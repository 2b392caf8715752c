#!/bin/sh
# Each library given exports C names alone: no C++ name (_Z...) that the host's own C++ runtime
# could take the place of. Prints the exports.
# Usage: exports.sh LIBRARY...
status=0
for lib in "$@"; do
    names=$(nm -D --defined-only "$lib" | awk '{print $3}')
    if [ -z "$names" ]; then
        echo "$lib: exports nothing"
        status=1
    fi
    for n in $names; do
        case "$n" in
        _Z*) echo "$lib: exports the C++ name $n"; status=1 ;;
        *) echo "$lib: exports $n" ;;
        esac
    done
done
exit $status
