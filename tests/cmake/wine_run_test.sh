#!/bin/sh
# wine-run.sh with a stand-in for wine on the PATH: a start that Wine refuses ("ShellExecuteEx")
# is tried again, up to three times; a program that ran keeps its status, its output and its
# input, and is run once.
# Usage: wine_run_test.sh PATH_TO_WINE_RUN_SH
set -u
wine_run="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.created"
echo '#arch=win64' >"$work/prefix/system.reg"

# The stand-in: counts its starts; MODE says what each does.
cat >"$work/bin/wine" <<'STANDIN'
#!/bin/sh
n=$(($(cat "$STANDIN_DIR/starts" 2>/dev/null || echo 0) + 1))
echo "$n" >"$STANDIN_DIR/starts"
case "$STANDIN_MODE" in
refused-once)
    if [ "$n" -eq 1 ]; then
        echo "Вызов ShellExecuteEx провален: Внутренняя ошибка." >&2
        exit 1
    fi
    echo "ran $*"
    ;;
refused-always)
    echo "ShellExecuteEx failed: internal error" >&2
    exit 1
    ;;
failing)
    echo "boom" >&2
    echo "partial"
    exit 5
    ;;
echo-input)
    cat
    ;;
esac
STANDIN
chmod +x "$work/bin/wine"

failures=0
check() {  # what, expected, actual
    if [ "$2" != "$3" ]; then
        echo "FAIL $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}
run() {  # mode [input]
    rm -f "$work/starts"
    STANDIN_MODE=$1 STANDIN_DIR=$work PATH="$work/bin:$PATH" \
        sh "$wine_run" "$work/prefix" prog.exe a1 <"${2:-/dev/null}" >"$work/out" 2>"$work/err"
    echo $?
}

check "refused once: status" 0 "$(run refused-once)"
check "refused once: started twice" 2 "$(cat "$work/starts")"
check "refused once: the program's output" "ran prog.exe a1" "$(cat "$work/out")"
grep -q "trying again" "$work/err" || { echo "FAIL refused once: no word of the retry"; failures=$((failures + 1)); }

check "refused always: status" 1 "$(run refused-always)"
check "refused always: started three times" 3 "$(cat "$work/starts")"

check "failing program: status" 5 "$(run failing)"
check "failing program: started once" 1 "$(cat "$work/starts")"
check "failing program: its output" partial "$(cat "$work/out")"
check "failing program: its error output" boom "$(cat "$work/err")"

printf 'line one\nline two\n' >"$work/input"
check "input: status" 0 "$(run echo-input "$work/input")"
check "input: passed through" "line one
line two" "$(cat "$work/out")"

[ "$failures" -eq 0 ]
