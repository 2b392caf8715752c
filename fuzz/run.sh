#!/usr/bin/env bash
# Builds the fuzz harnesses (clang, libFuzzer, ASan and UBSan) into build/linux-fuzz and runs
# them side by side for SECONDS each, from the seeds in fuzz/corpus/<harness>/.
#
#   fuzz/run.sh SECONDS [HARNESS...]      default: every harness
#
# Inputs the fuzzer adds go to build/linux-fuzz/corpus/<harness>/, crash and timeout artifacts
# to build/linux-fuzz/artifacts/<harness>/, each harness's output to
# build/linux-fuzz/logs/<harness>.log; nothing is written into the source tree.
# FUZZ_KEEP_GOING=1 goes on after a finding (libFuzzer's fork mode), so that a long run collects
# every kind of finding instead of stopping at the first. FUZZ_JOBS bounds the build's jobs.
# FUZZ_SEED=N with FUZZ_FRESH=1 makes a run repeatable: a fixed random seed, starting from the
# seeds of fuzz/corpus alone (what earlier runs added is left out and kept apart);
# FUZZ_RUNS_<harness>=N then bounds that harness to N inputs (SECONDS stays the cap).
# The exit status is 0 when no harness found anything.
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/linux-fuzz"
SECONDS_EACH="${1:-30}"
shift || true
ALL=(frame file_transfer settings goods reg_file variant xml_flat)
HARNESSES=("$@")
[ ${#HARNESSES[@]} -eq 0 ] && HARNESSES=("${ALL[@]}")

# Per harness: the largest input and the longest single run (seconds).
max_len() {
    case "$1" in
        goods) echo 1048576 ;;
        frame|reg_file) echo 65536 ;;
        file_transfer) echo 16384 ;;
        *) echo 4096 ;;
    esac
}
# Extra libFuzzer flags: the goods table starts at full length, to reach depth and width.
flags() {
    case "$1" in
        goods) echo -len_control=0 ;;
    esac
}
TIMEOUT_EACH=25

cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build "$BUILD" -j "${FUZZ_JOBS:-5}" \
    --target $(printf 'fuzz_%s ' "${HARNESSES[@]}") || exit 1

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TAVRIX_FUZZ_WORK="$BUILD/work"
mkdir -p "$BUILD/logs" "$TAVRIX_FUZZ_WORK"
rm -rf "${TAVRIX_FUZZ_WORK:?}"/*

pids=()
for h in "${HARNESSES[@]}"; do
    corpus="$BUILD/corpus/$h"
    if [ "${FUZZ_FRESH:-0}" = 1 ]; then
        corpus="$BUILD/fresh-corpus/$h"
        rm -rf "$corpus"
    fi
    artifacts="$BUILD/artifacts/$h"
    mkdir -p "$corpus" "$artifacts"
    rm -f "$artifacts"/*
    extra=()
    [ -n "${FUZZ_SEED:-}" ] && extra+=(-seed="$FUZZ_SEED")
    runs_var="FUZZ_RUNS_$h"
    [ -n "${!runs_var:-}" ] && extra+=(-runs="${!runs_var}")
    if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
        extra=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
    # The harness's files (the add-in's registry, log and the stand-in's calls) in its own
    # folder of the build.
    (cd "$BUILD" && exec "$BUILD/bin/fuzz_$h" \
        -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$h")" -timeout="$TIMEOUT_EACH" \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        $(flags "$h") "${extra[@]}" "$corpus" "$ROOT/fuzz/corpus/$h") >"$BUILD/logs/$h.log" 2>&1 &
    pids+=($!)
done

passed=0
failed=0
for i in "${!HARNESSES[@]}"; do
    h="${HARNESSES[$i]}"
    wait "${pids[$i]}"
    rc=$?
    log="$BUILD/logs/$h.log"
    found=$(find "$BUILD/artifacts/$h" -type f | wc -l)
    runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{s+=$2} END {print s+0}')
    if [ "$runs" -eq 0 ]; then
        # Fork mode reports the running total on its progress lines.
        runs=$(grep -a -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    fi
    if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=$((failed + 1))
        echo "fuzz $h: FAILED (exit $rc, $found artifact(s) in build/linux-fuzz/artifacts/$h, log build/linux-fuzz/logs/$h.log)"
        grep -a -m3 -E 'ERROR: |PROPERTY FAILED|SUMMARY|refusing' "$log" | sed 's/^/    /'
    else
        passed=$((passed + 1))
        echo "fuzz $h: ok (${runs:-0} runs)"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
