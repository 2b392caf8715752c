#!/bin/sh
# No symbol of the binaries given needs a C library newer than CEILING (x.y): they load on every
# system with that C library or a later one. Prints the newest version each needs.
# Usage: glibc.sh CEILING BINARY...
ceiling="$1"
shift
status=0
for bin in "$@"; do
    versions=$(objdump -T "$bin" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV)
    if [ -z "$versions" ]; then
        echo "$bin: objdump shows no GLIBC symbol versions"
        status=1
        continue
    fi
    newest=$(echo "$versions" | tail -n 1)
    echo "$bin: needs GLIBC $newest"
    newer=$(printf '%s\n%s\n' "$versions" "$ceiling" | sort -uV | sed "1,/^$ceiling\$/d")
    for v in $newer; do
        echo "$bin: needs GLIBC $v, above $ceiling, by:"
        objdump -T "$bin" | grep "GLIBC_$v[^.0-9]" | awk '{print "    " $NF}'
        status=1
    done
done
exit $status
