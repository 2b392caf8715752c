#!/bin/sh
# v8host reads and writes numbers as the standard library's from_chars and to_chars do, also
# where it is built with its own stand-ins for them (GCC 10): the calls of numbers.calls, through
# an add-in that echoes them, answered as numbers.expected says.
# Usage: numbers.sh V8HOST ECHO_ADDIN
here=$(dirname "$0")
out=$("$1" --addin "$2" run "$here/numbers.calls")
status=$?
# Some lines are not numbers at all: v8host says it has not run them.
if [ $status -ne 1 ]; then
    echo "v8host ended with status $status, not 1"
    exit 1
fi
echo "$out" | diff "$here/numbers.expected" - && echo "every answer as expected"
