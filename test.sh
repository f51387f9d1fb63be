#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. build/       the plain build, the whole suite;
#   2. build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite;
#   3. build-tsan/  ThreadSanitizer, the integration tests and the threaded unit tests;
#   4. build-fuzz/  every libFuzzer target for $K2918_FUZZ_SECONDS seconds (default 30).
# Every stage runs even when an earlier one failed; the script fails when any stage failed.
# K2918_SANITIZERS=0 skips stages 2 to 4 (a quick local run; CI never sets it).
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$K2918_ROOT/scripts/common.sh"

jobs="$(nproc)"
failed=()
stage() { # stage <name> <command...>: runs one stage, remembers a failure
    local name="$1"
    shift
    echo "==== $name"
    local start=$SECONDS
    if "$@"; then
        echo "==== $name: passed ($((SECONDS - start)) s)"
    else
        echo "==== $name: FAILED ($((SECONDS - start)) s)"
        failed+=("$name")
    fi
}

plain_suite() {
    local matrix="$K2918_ROOT/build/fault_matrix.txt" longrun="$K2918_ROOT/build/longrun.txt" rc=0
    k2918_build "$K2918_ROOT/build" || return 1
    rm -f "$matrix" "$longrun"
    (cd "$K2918_ROOT/build" && K2918_FAULT_MATRIX_OUT="$matrix" K2918_LONGRUN_OUT="$longrun" \
        ctest --output-on-failure -j "$jobs" --timeout 900) || rc=1
    [ -s "$longrun" ] && cat "$longrun"
    if [ -s "$matrix" ]; then
        echo "Fault matrix (stage x fault -> outcome, seconds until it showed):"
        printf '%-24s | %-16s | %-7s | %s\n' stage fault outcome seconds
        sort "$matrix" | cut -d' ' -f2-
    fi
    return $rc
}

asan_suite() {
    local longrun="$K2918_ROOT/build-asan/longrun.txt" rc=0
    k2918_build "$K2918_ROOT/build-asan" -DK2918_SANITIZE=ON || return 1
    rm -f "$longrun"
    (source "$K2918_ROOT/scripts/sanitizer_env.sh" && cd "$K2918_ROOT/build-asan" \
        && K2918_LONGRUN_OUT="$longrun" ctest --output-on-failure -j "$jobs" --timeout 900) || rc=1
    [ -s "$longrun" ] && cat "$longrun"
    return $rc
}

tsan_suite() {
    local dir="$K2918_ROOT/build-tsan" rc=0
    k2918_build "$dir" -DK2918_TSAN=ON --target unit_tests integration_tests gui_tests k2918tool \
        k2918-emu || return 1
    # The tests whose code runs on more than one thread carry a "-threaded" label.
    (source "$K2918_ROOT/scripts/sanitizer_env.sh" && cd "$dir" \
        && ctest --output-on-failure -j "$jobs" --timeout 900 -L threaded) || rc=1
    return $rc
}

fuzz_runs() {
    "$K2918_ROOT/scripts/fuzz.sh" "${K2918_FUZZ_SECONDS:-30}"
}

k2918_install_deps
stage "plain build and tests" plain_suite
if [ "${K2918_SANITIZERS:-1}" != 0 ]; then
    stage "AddressSanitizer + UBSan: whole suite" asan_suite
    stage "ThreadSanitizer: threaded tests" tsan_suite
    stage "libFuzzer targets" fuzz_runs
fi
if [ ${#failed[@]} -ne 0 ]; then
    echo "test.sh: failed stages: ${failed[*]}"
    exit 1
fi
echo "test.sh: every stage passed"
