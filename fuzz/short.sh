#!/usr/bin/env bash
# The short run that the test suite makes: every harness side by side, repeatable (a fixed seed,
# from the repository's seeds alone, a fixed number of inputs each, at most FUZZ_SHORT_SECONDS),
# so that the suite's verdict does not change from run to run; fails on any finding. Long, new
# searches are `make fuzz`.
export FUZZ_SEED="${FUZZ_SEED:-1}" FUZZ_FRESH=1
export FUZZ_RUNS_frame=500000 FUZZ_RUNS_file_transfer=500000 FUZZ_RUNS_settings=20000 \
    FUZZ_RUNS_goods=800 FUZZ_RUNS_reg_file=250000 FUZZ_RUNS_variant=700000 \
    FUZZ_RUNS_xml_flat=300000
exec bash "$(dirname "$0")/run.sh" "${FUZZ_SHORT_SECONDS:-45}" "$@"
