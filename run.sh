#!/usr/bin/env bash
# Builds the tool (installing what is missing) and starts it in the current folder, where it
# finds settings/ and internal_upg/. With --demo it prepares a demo folder, starts two emulated
# headsets and points the tool at them.
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$K2918_ROOT/scripts/common.sh"

demo=0
for arg in "$@"; do
    case "$arg" in
    --demo) demo=1 ;;
    *) echo "usage: ./run.sh [--demo]" >&2; exit 2 ;;
    esac
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display (DISPLAY is not set); start it from a desktop session or set QT_QPA_PLATFORM (for example QT_QPA_PLATFORM=offscreen)." >&2
    exit 1
fi

k2918_install_deps run
k2918_build "$K2918_ROOT/build"
tool="$K2918_ROOT/build/bin/k2918tool"

if [ "$demo" -eq 0 ]; then
    exec "$tool"
fi
exec "$K2918_ROOT/scripts/demo.sh" "$K2918_ROOT/build"
