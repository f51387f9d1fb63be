# Run-time settings of the sanitizer builds (build-asan, build-tsan, build-fuzz), sourced by
# test.sh and scripts/fuzz.sh; source it yourself before running ctest in those folders by hand:
#   source scripts/sanitizer_env.sh && cd build-asan && ctest
# Suppressions cover Qt's own internals only; each line of the files in tests/sanitizers says why.
K2918_SAN_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/sanitizers" && pwd)"
# Fast (frame-pointer) unwinding on every allocation: a full unwind costs each sanitized process
# one to two seconds of processor time. The programs the end-to-end tests start on a real X
# display switch full stacks back on (tests/e2e/xtooltest.h): Qt is built without frame
# pointers, and the leak suppressions must see the X platform plugin's frames that allocated.
export ASAN_OPTIONS="fast_unwind_on_malloc=1:malloc_context_size=30:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$K2918_SAN_DIR/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$K2918_SAN_DIR/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$K2918_SAN_DIR/tsan.supp:print_suppressions=0:halt_on_error=0:second_deadlock_stack=1"
