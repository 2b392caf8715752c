#!/usr/bin/env bash
# The short run that the test suite makes: every harness for FUZZ_SHORT_SECONDS (30 by default),
# side by side; fails on the first finding of any.
exec bash "$(dirname "$0")/run.sh" "${FUZZ_SHORT_SECONDS:-30}" "$@"
