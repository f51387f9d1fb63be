#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, in six stages:
#   0. format       every C++ file as the committed .clang-format lays it out;
#      tidy         clang-tidy with the committed .clang-tidy over src/, no finding;
#   1. build/       the plain build (gcc, as ./run.sh builds the tool), the whole suite with the
#                   long run in full; every build of this script treats warnings as errors;
#   2. build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer (clang), the whole suite with
#                   a short long run;
#   3. build-tsan/  ThreadSanitizer (clang), the tests labelled "-threaded";
#   4. build-fuzz/  every libFuzzer target for $K2918_FUZZ_SECONDS seconds (default 30).
# Every stage runs even when an earlier one failed; the script fails when any stage failed.
# K2918_STAGES picks stages by name (format tidy plain asan tsan fuzz; default: all of them), e.g.
# K2918_STAGES="format plain" for a quick local run; K2918_SANITIZERS=0 means the same.
# K2918_TESTS=<regex> runs only the tests whose names match, in every stage that runs tests.
# CI sets none of them.
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$K2918_ROOT/scripts/common.sh"

# Most tests wait on serial time-outs and the emulator's line speed rather than compute: run
# four of them per core (at least eight), so that a two-core machine does not queue them.
cores="$(nproc)"
test_jobs=$((cores * 4 < 8 ? 8 : cores * 4))
failed=()
run_start=$SECONDS
stage() { # stage <name> <command...>: runs one stage, prints its wall time, remembers a failure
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

# ctest_in <build dir> [ctest args...]: the suite of one build, sanitizer settings in force.
ctest_in() {
    local dir="$1"
    shift
    (source "$K2918_ROOT/scripts/sanitizer_env.sh" && cd "$dir" \
        && ctest --output-on-failure -j "$test_jobs" --timeout 900 \
            ${K2918_TESTS:+-R "$K2918_TESTS"} "$@")
}

format_check() {
    local files
    mapfile -t files < <(cd "$K2918_ROOT" && git ls-files '*.cpp' '*.h')
    (cd "$K2918_ROOT" && clang-format-14 --dry-run -Werror "${files[@]}")
}

plain_suite() {
    local dir="$K2918_ROOT/build" rc=0
    local matrix="$dir/fault_matrix.txt" longrun="$dir/longrun.txt"
    k2918_build "$dir" -DK2918_BUILD_TESTS=ON -DK2918_WERROR=ON || return 1
    rm -f "$matrix" "$longrun"
    K2918_FAULT_MATRIX_OUT="$matrix" K2918_LONGRUN_OUT="$longrun" ctest_in "$dir" || rc=1
    [ -s "$longrun" ] && cat "$longrun"
    if [ -s "$matrix" ]; then
        echo "Fault matrix (stage x fault -> outcome, seconds until it showed):"
        printf '%-24s | %-16s | %-7s | %s\n' stage fault outcome seconds
        sort "$matrix" | cut -d' ' -f2-
    fi
    return $rc
}

# Sanitizer builds use clang: it builds them in about half the time gcc takes.
sanitizer_build() { # sanitizer_build <dir> <option>
    k2918_build "$1" -DK2918_BUILD_TESTS=ON -DK2918_BUILD_BENCH=OFF -DK2918_WERROR=ON "-D$2=ON" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
}

asan_suite() {
    local dir="$K2918_ROOT/build-asan" rc=0
    sanitizer_build "$dir" K2918_SANITIZE || return 1
    # The long run runs in full in the plain stage; here a short run of the same jobs and faults.
    K2918_LONGRUN_SHORT=1 K2918_LONGRUN_OUT="$dir/longrun.txt" ctest_in "$dir" || rc=1
    [ -s "$dir/longrun.txt" ] && cat "$dir/longrun.txt"
    rm -f "$dir/longrun.txt"
    return $rc
}

tsan_suite() {
    local dir="$K2918_ROOT/build-tsan"
    sanitizer_build "$dir" K2918_TSAN || return 1
    # The tests whose code runs on more than one thread carry a "-threaded" label. Under this
    # sanitizer the code runs five to fifteen times slower, the emulated headsets included: three
    # tests per core (at least eight) keep the radio's short answer waits clear of a crowded
    # processor, and the tests that only wait still overlap.
    local test_jobs=$((cores * 3 < 8 ? 8 : cores * 3))
    ctest_in "$dir" -L threaded
}

fuzz_runs() {
    "$K2918_ROOT/scripts/fuzz.sh" "${K2918_FUZZ_SECONDS:-30}"
}

stages="${K2918_STAGES:-format tidy plain asan tsan fuzz}"
[ "${K2918_SANITIZERS:-1}" = 0 ] && stages="format plain"
wanted() { [[ " ${stages//,/ } " == *" $1 "* ]]; }

stage "set-up (packages)" k2918_install_deps test
wanted format && stage "format (clang-format)" format_check
wanted tidy && stage "clang-tidy" "$K2918_ROOT/scripts/tidy.sh"
wanted plain && stage "plain build and tests" plain_suite
wanted asan && stage "AddressSanitizer + UBSan: whole suite" asan_suite
wanted tsan && stage "ThreadSanitizer: threaded tests" tsan_suite
wanted fuzz && stage "libFuzzer targets" fuzz_runs
echo "test.sh: $((SECONDS - run_start)) s in all on $cores cores"
if [ ${#failed[@]} -ne 0 ]; then
    echo "test.sh: failed stages: ${failed[*]}"
    exit 1
fi
echo "test.sh: every stage passed"
