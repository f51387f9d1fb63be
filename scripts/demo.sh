#!/usr/bin/env bash
# Demo: a working folder with settings, catalogue and firmware, two emulated headsets, the tool.
# Usage: scripts/demo.sh BUILD_DIR   (./run.sh --demo calls it). Extra emulator options, such as
# faults, can be passed in K2918_DEMO_EMU_ARGS (for example "--latency 50").
set -euo pipefail
build="$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)"
emu="$build/bin/k2918-emu"
tool="$build/bin/k2918tool"
for program in "$emu" "$tool"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is missing; build the project first." >&2
        exit 1
    fi
done

demo="$build/demo"
ports="$demo/ports"
case "$ports" in
*:*) echo "demo: the build folder's path contains ':', which K2918_EXTRA_PORTS cannot carry." >&2; exit 1 ;;
esac
rm -rf "$demo/settings" "$demo/internal_upg" "$ports"
"$emu" make-folder "$demo" >/dev/null

# A master on hardware H1 and a slave on H2, both in the catalogue; bytes move at the line's speed
# so that the upgrade takes the time it takes on a real cable.
# shellcheck disable=SC2086
"$emu" --dir "$ports" --wire-speed \
    --headset COM5:k2918-BS:V1.0.0.1:H1:V2.0.0.1 \
    --headset COM6:k2918-PU:V1.0.0.1:H2:V2.0.0.1 ${K2918_DEMO_EMU_ARGS:-} &
emu_pid=$!
stop_emulator() {
    kill "$emu_pid" 2>/dev/null || true
    wait "$emu_pid" 2>/dev/null || true
}
trap stop_emulator EXIT

for _ in $(seq 100); do
    [ -L "$ports/COM5" ] && [ -L "$ports/COM6" ] && break
    kill -0 "$emu_pid" 2>/dev/null || { echo "demo: the emulator did not start." >&2; exit 1; }
    sleep 0.1
done

echo "demo: working folder $demo, headsets $ports/COM5 (master) and $ports/COM6 (slave)"
cd "$demo"
status=0
K2918_EXTRA_PORTS="$ports/COM5:$ports/COM6" "$tool" || status=$?
exit "$status"
