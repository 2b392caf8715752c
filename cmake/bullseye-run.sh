#!/usr/bin/env bash
# Runs a command inside the Debian 11 root (cmake/bullseye-root.sh), with the source tree and
# its build folders at the same path as outside, so that paths read the same on either side.
# The mounts live in a mount namespace of the command's own and end with it.
# Usage: bullseye-run.sh ROOT COMMAND [ARG...]
set -euo pipefail
root="$(realpath "$1")"
shift
src="$(realpath "$(dirname "$0")/..")"
if [ ! -f "$root/.tavrix-root-complete" ]; then
    echo "bullseye-run.sh: $root is no complete root (make bullseye-root makes it)" >&2
    exit 2
fi
exec unshare --mount --propagation private -- bash -c '
    set -e
    root="$1" src="$2"
    shift 2
    mkdir -p "$root$src"
    mount --bind "$src" "$root$src"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    cd "$root$src"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root \
        LANG=C.UTF-8 sh -c "cd \"\$0\" && exec \"\$@\"" "$src" "$@"
' bash "$root" "$src" "$@"
