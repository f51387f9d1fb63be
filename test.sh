#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$K2918_ROOT/scripts/common.sh"

k2918_install_deps
k2918_build "$K2918_ROOT/build"
cd "$K2918_ROOT/build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
