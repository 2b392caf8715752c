#!/usr/bin/env bash
# The shipped Linux binaries (the add-in, libzel.so, v8host, scale-sim), built inside the
# Debian 11 root with its own compiler and CMake, so that they need no C library newer than
# that root's (2.31); with the checks of tests/shipped (and the echoing add-in one of them
# uses), run from outside by ctest.
# Usage: bullseye-build.sh ROOT BUILD_DIR [JOBS]
set -euo pipefail
here="$(dirname "$0")"
root="$(realpath "$1")"
build="$(realpath -m "$2")"
jobs="${3:-$(nproc)}"
src="$(realpath "$here/..")"
case "$build/" in
"$src"/*) ;;
*) echo "bullseye-build.sh: the build folder must be inside $src" >&2; exit 2 ;;
esac
bash "$here/bullseye-run.sh" "$root" sh -c '
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_TESTS=OFF \
        -DTAVRIX_SHIPPED_CHECKS=ON -DTAVRIX_GLIBC_CEILING=2.31 -DTAVRIX_SESSION_ROOT="$3" \
        >/dev/null &&
    cmake --build "$2" -j "$4" --target tavrixdrv_n8 zel v8host scale-sim tavrix-scale v8host_fixture
' sh "$src" "$build" "$root" "$jobs"
