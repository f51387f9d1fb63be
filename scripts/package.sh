#!/usr/bin/env bash
# Builds the Debian package of the tool and the station with CPack.
# Usage: scripts/package.sh [--build-dir DIR] [--out DIR] [--no-build]
#   --build-dir  the build folder to package (default: build/, configured and built first)
#   --out        where the .deb goes (default: the build folder); prints its path at the end
#   --no-build   package the build folder as it is (the tests use this)
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$K2918_ROOT/scripts/common.sh"

build="$K2918_ROOT/build" out="" do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir) build="${2:?--build-dir needs a folder}"; shift 2 ;;
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    *) echo "usage: scripts/package.sh [--build-dir DIR] [--out DIR] [--no-build]" >&2; exit 2 ;;
    esac
done
out="${out:-$build}"

if [ "$do_build" -eq 1 ]; then
    k2918_install_deps
    k2918_build "$build"
fi
if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "package.sh: $build is not a configured build folder" >&2
    exit 1
fi
mkdir -p "$out"
# The staging tree goes below --out, so that two packagings never share one.
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
    cat "$out/cpack.log" >&2
    exit 1
}
ls "$out"/k2918_*.deb
