#!/bin/sh
# Runs a Windows program under Wine with the build's own prefix.
# Usage: wine-run.sh PREFIX_DIR PROGRAM [ARGS...]
# The prefix is created on first use; a Russian locale gives the ANSI code page 1251.
# A prefix made for a 64-bit Windows program is a 64-bit one (which runs 32-bit programs too),
# any other a 32-bit one; a prefix keeps the architecture it was made with.
set -e
prefix="$1"
shift
export WINEPREFIX="$prefix"
# TAVRIX_WINEDEBUG: Wine's debug channels for a run, e.g. "err+all" (none by default).
export WINEDEBUG=${TAVRIX_WINEDEBUG:--all}

# "win64" when the file is a Windows program for x86-64 (the PE header's machine field 8664),
# else "win32".
program_arch() {
    if [ -f "$1" ] && [ "$(od -An -c -N2 "$1" | tr -d ' ')" = MZ ]; then
        pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
        if [ "$(od -An -tx1 -j"$pe" -N6 "$1" | tr -d ' ')" = 504500006486 ]; then
            echo win64
            return
        fi
    fi
    echo win32
}
export LANG=ru_RU.UTF-8
export LC_ALL=ru_RU.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=
# Wine takes the ANSI code page from the Unix locale, and the charset of Unix file names too:
# without a real ru_RU.UTF-8 locale it runs in 1252 and cannot make files with Cyrillic names.
# Where the system has not generated that locale, build it beside the prefix (needs Debian's
# "locales" package for the sources; no root).
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
    export LOCPATH="$prefix.locale"
    if [ ! -f "$LOCPATH/ru_RU.UTF-8/LC_CTYPE" ]; then
        mkdir -p "$LOCPATH"
        (
            flock 9
            if [ ! -f "$LOCPATH/ru_RU.UTF-8/LC_CTYPE" ]; then
                localedef -i ru_RU -f UTF-8 "$LOCPATH/ru_RU.UTF-8" >/dev/null 2>&1 || {
                    echo "wine-run.sh: cannot build the ru_RU.UTF-8 locale (install Debian's locales package)" >&2
                    exit 1
                }
            fi
        ) 9>"$prefix.locale.lock"
    fi
fi
if [ ! -f "$prefix/.created" ]; then
    mkdir -p "$prefix"
    (
        flock 9
        if [ ! -f "$prefix/.created" ]; then
            WINEARCH=$(program_arch "${1:-}")
            export WINEARCH
            wineboot -i >/dev/null 2>&1 || true
            wineserver -w || true
            touch "$prefix/.created"
        fi
    ) 9>"$prefix.lock"
fi
if grep -q '^#arch=win64' "$prefix/system.reg" 2>/dev/null; then
    export WINEARCH=win64
else
    export WINEARCH=win32
fi
# Now and then a loaded Wine cannot start the program at all: before any of the program's code
# runs it prints a "ShellExecuteEx" failure (in the prefix's language) and gives up. Only such a
# start is tried again; a program that ran keeps its own status and output. Standard error
# passes through as it comes and is kept aside to be looked at.
seen=$(mktemp)
status=$(mktemp)
trap 'rm -f "$seen" "$status"' EXIT
try=1
while :; do
    { {
        code=0
        wine "$@" 2>&1 1>&3 3>&- || code=$?
        echo "$code" >"$status"
    } | tee "$seen" >&2 3>&-; } 3>&1
    rc=$(cat "$status")
    if [ "$rc" -eq 0 ] || [ "$try" -ge 3 ] || ! grep -aq ShellExecuteEx "$seen"; then
        exit "$rc"
    fi
    echo "wine-run.sh: Wine could not start $1; trying again" >&2
    try=$((try + 1))
    sleep 1
done
