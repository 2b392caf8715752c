#!/bin/sh
# Each binary given (library or program) needs of the system only the C library: libc, libm,
# libpthread, libdl and the C library's own loader (for thread-local storage). Prints what each
# needs.
# Usage: needed.sh BINARY...
allowed="libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 ld-linux-x86-64.so.2"
status=0
for lib in "$@"; do
    needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [ -z "$needed" ]; then
        echo "$lib: readelf shows no NEEDED entries"
        status=1
    fi
    for n in $needed; do
        case " $allowed " in
        *" $n "*) echo "$lib: needs $n" ;;
        *) echo "$lib: needs $n, which a client's machine may lack"; status=1 ;;
        esac
    done
done
exit $status
