#!/usr/bin/env bash
# Builds (installing what is missing) and runs the benchmark program: the tool's own code against
# emulated headsets at wire speed, printed as one table (figure, value, target, met).
# Arguments go to the program: --quick, --idle-seconds N,
# --only config,upgrade,station,memory,idle,cards,detection
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$K2918_ROOT/scripts/common.sh"

k2918_install_deps
k2918_build "$K2918_ROOT/build"
exec "$K2918_ROOT/build/bin/k2918_bench" "$@"
