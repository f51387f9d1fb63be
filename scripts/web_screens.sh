#!/usr/bin/env bash
# Builds (installing what is missing) and writes a picture of each view of the serve command's
# page, docs/web-tray.png and docs/web-history.png (or into the folder given), from a run of the
# web page's test: the station with three emulated headsets, one of them unplugged half-way.
set -euo pipefail
K2918_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$K2918_ROOT/scripts/common.sh"

k2918_install_deps test
k2918_build "$K2918_ROOT/build" --target k2918-station k2918-emu
exec /usr/bin/python3 "$K2918_ROOT/tests/web/web_page.py" --bin "$K2918_ROOT/build/bin" \
    --screenshots "${1:-$K2918_ROOT/docs}"
