#!/usr/bin/env bash
# Demo: a working folder with settings, catalogue and firmware, two emulated headsets, the tool.
set -euo pipefail
build="$1"
echo "The headset emulator is not built yet: the demo needs it." >&2
exit 1
