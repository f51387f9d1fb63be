#!/usr/bin/env bash
# Builds (installing what is missing) and writes the device card's pictures, one per page and
# language, to build/screenshots (or the folder given), for looking at.
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$K2918_ROOT/scripts/common.sh"

k2918_install_deps
k2918_build "$K2918_ROOT/build" --target k2918_card_screens
exec "$K2918_ROOT/build/bin/k2918_card_screens" "${1:-$K2918_ROOT/build/screenshots}"
