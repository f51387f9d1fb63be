#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz and runs each of them.
#   scripts/fuzz.sh [seconds per target] [target...]
# Seconds default to $K2918_FUZZ_SECONDS, else 30. A long run, e.g. an hour per target:
#   scripts/fuzz.sh 3600
# First every committed input (the seeds in fuzz/corpus/<target> and the recorded findings in
# fuzz/findings/<target>) runs once, in a fixed order; then each target fuzzes for its seconds.
# New inputs found go to build-fuzz/corpus/<target> (the committed folders are only read); a
# crashing input is saved as build-fuzz/artifacts/<target>-crash-... and the script fails.
# Reproduce one with: build-fuzz/bin/<target> <file>; once mended, record it in
# fuzz/findings/<target>/ under a name that says what it found.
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
        -DK2918_FUZZ=ON -DK2918_BUILD_TESTS=OFF -DK2918_BUILD_BENCH=OFF -DK2918_WERROR=ON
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

# seeds <target>: the committed inputs of one target, its seed corpus and its recorded findings.
seeds() {
    find "$K2918_ROOT/fuzz/corpus/$1" "$K2918_ROOT/fuzz/findings/$1" -type f 2>/dev/null | sort
}

# replay <target>: every committed input of the target, each run once, in a fixed order; a
# finding that comes back fails the stage whatever the timed run then finds.
replay() {
    local t="$1" inputs
    mapfile -t inputs < <(seeds "$t")
    [ ${#inputs[@]} -eq 0 ] && return 0
    "$dir/bin/$t" -timeout=25 -rss_limit_mb=4096 "${inputs[@]}" >"$dir/logs/$t.replay.log" 2>&1
}

# fuzz_one <target>: one target for $seconds; its exit status goes to logs/<target>.rc.
fuzz_one() {
    local t="$1" rc=0
    local findings="$K2918_ROOT/fuzz/findings/$t"
    mkdir -p "$dir/corpus/$t"
    [ -d "$findings" ] || findings=
    "$dir/bin/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$t-" \
        "$dir/corpus/$t" "$K2918_ROOT/fuzz/corpus/$t" ${findings:+"$findings"} \
        >"$dir/logs/$t.log" 2>&1 || rc=$?
    echo "$rc" >"$dir/logs/$t.rc"
}

# The committed inputs first, deterministically: a known finding fails the run on every machine,
# not only when the timed run happens to reach it again.
replay_failed=()
for t in "${targets[@]}"; do
    if replay "$t"; then
        echo "fuzz $t: replayed $(seeds "$t" | wc -l) committed inputs, no finding"
    else
        echo "fuzz $t: FAILED on a committed input; log $dir/logs/$t.replay.log"
        grep -E -B2 -A25 'ERROR|check failed|runtime error' "$dir/logs/$t.replay.log" | head -n 60 \
            || tail -n 40 "$dir/logs/$t.replay.log"
        replay_failed+=("$t")
    fi
done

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
failed+=("${replay_failed[@]}")
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}"
    exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
