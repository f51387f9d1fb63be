#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz and runs each of them.
#   scripts/fuzz.sh [seconds per target] [target...]
# Seconds default to $K2918_FUZZ_SECONDS, else 30. A long run, e.g. an hour per target:
#   scripts/fuzz.sh 3600
# New inputs found go to build-fuzz/corpus/<target> (the committed seeds in fuzz/corpus/<target>
# are only read); a crashing input is saved as build-fuzz/artifacts/<target>-crash-... and the
# script fails. Reproduce one with: build-fuzz/bin/<target> <file>
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$K2918_ROOT/scripts/common.sh"
source "$K2918_ROOT/scripts/sanitizer_env.sh"

seconds="${1:-${K2918_FUZZ_SECONDS:-30}}"
shift || true
dir="$K2918_ROOT/build-fuzz"
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$K2918_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DK2918_FUZZ=ON -DK2918_BUILD_TESTS=OFF -DK2918_BUILD_BENCH=OFF
fi
cmake --build "$dir" -j "$(nproc)" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in "$K2918_ROOT"/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi

# The fuzzers create no Qt platform: the default (fast) stack unwinding is enough for them and
# several times faster than the full unwinding the test suites need.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
mkdir -p "$dir/artifacts" "$dir/logs"

# fuzz_one <target>: one target for $seconds; its exit status goes to logs/<target>.rc.
fuzz_one() {
    local t="$1" rc=0
    mkdir -p "$dir/corpus/$t"
    "$dir/bin/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$t-" \
        "$dir/corpus/$t" "$K2918_ROOT/fuzz/corpus/$t" >"$dir/logs/$t.log" 2>&1 || rc=$?
    echo "$rc" >"$dir/logs/$t.rc"
}

# One target per core at a time: each still gets a core for its whole $seconds, and a machine
# with more cores finishes sooner.
running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$(nproc)" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$t" &
    running=$((running + 1))
done
wait

failed=()
for t in "${targets[@]}"; do
    log="$dir/logs/$t.log"
    rc="$(cat "$dir/logs/$t.rc" 2>/dev/null || echo 1)"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
    if [ "$rc" -eq 0 ]; then
        echo "fuzz $t: ${seconds}s, ${runs:-?} runs, ${rate:-?} exec/s, ${cov:-cov: ?}, no finding"
    else
        echo "fuzz $t: FAILED (exit $rc) after ${runs:-?} runs; log $log"
        grep -E -A25 'ERROR|check failed|runtime error|Test unit written' "$log" | head -n 60 || tail -n 40 "$log"
        failed+=("$t")
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}"
    exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
