#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy over every source file of src/ and fails on
# any finding. The compile commands come from a clang configuration in build-tidy/ (only the
# generated headers are built there).
#   scripts/tidy.sh [file...]     (default: every .cpp under src/)
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$K2918_ROOT/build-tidy"
if [ ! -f "$dir/compile_commands.json" ]; then
    cmake -S "$K2918_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DK2918_BUILD_TESTS=OFF \
        -DK2918_BUILD_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
# The forms' and the moc's headers the sources include.
cmake --build "$dir" -j "$(nproc)" --target k2918_core_autogen k2918_widgets_autogen >/dev/null
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    mapfile -t files < <(cd "$K2918_ROOT" && git ls-files 'src/*.cpp' | sed "s|^|$K2918_ROOT/|")
fi
log="$dir/tidy.log"
if run-clang-tidy-14 -p "$dir" -j "$(nproc)" -quiet "${files[@]}" >"$log" 2>&1; then
    echo "clang-tidy: ${#files[@]} files, no finding"
    exit 0
fi
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(error|warning): ' | sort -u | head -n 60
echo "clang-tidy: findings above (whole output in $log)"
exit 1
