#!/usr/bin/env bash
# package_test.sh BUILD_DIR BIN_DIR: packages the build, unpacks the .deb (dpkg-deb -x), starts
# the station and the tool (offscreen) from the unpacked tree against an emulated headset, the
# tool also the way its desktop entry does (a working folder of its own, laid out), checks that
# the station links no GUI library, and runs lintian, which must report no error and no
# hardening tag.
set -euo pipefail
build="${1:?build folder}" bin="${2:?bin folder}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
emu_pid="" tool_pid="" desk_pid=""
cleanup() {
    local status=$?
    for pid in $desk_pid $tool_pid $emu_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

deb="$("$root/scripts/package.sh" --no-build --build-dir "$build" --out "$work/out" | tail -1)"
[ -f "$deb" ] || fail "no package made"
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/k2918tool usr/bin/k2918-station usr/lib/k2918/Font/SourceHanSansCN-Regular.otf \
    usr/share/applications/k2918tool.desktop usr/share/man/man1/k2918-station.1.gz \
    usr/share/man/man1/k2918tool.1.gz usr/lib/k2918/k2918tool-desktop \
    usr/share/bash-completion/completions/k2918-station; do
    [ -e "$work/root/$f" ] || fail "$f is not in the package"
done
cmp "$work/root/usr/share/bash-completion/completions/k2918-station" \
    "$root/packaging/k2918-station.bash-completion" || fail "the completion is not the tested one"
grep -q '^License: OFL-1.1$' "$work/root/usr/share/doc/k2918/copyright" \
    && grep -q 'SIL OPEN FONT LICENSE Version 1.1' "$work/root/usr/share/doc/k2918/copyright" \
    || fail "copyright lacks the fonts' licence text"
# No display library for the station (Qt Gui would bring X and GL).
libs="$(ldd "$work/root/usr/lib/k2918/k2918-station")"
echo "$libs" | grep -q libQt5Core || fail "ldd did not read the station: $libs"
if echo "$libs" | grep -Eq 'libQt5(Gui|Widgets)|libX11|libxcb|libGL|libEGL'; then
    fail "the station links a GUI library: $libs"
fi
dpkg-deb -f "$deb" Depends | grep -q libqt5sql5-sqlite || fail "Depends lacks the SQLite driver"
# The trusted keys' folder comes empty: no key is trusted until the administrator installs one.
[ -d "$work/root/etc/k2918/firmware-keys" ] || fail "etc/k2918/firmware-keys is not in the package"
[ -z "$(ls -A "$work/root/etc/k2918/firmware-keys")" ] || fail "etc/k2918/firmware-keys is not empty"

# One emulated headset in a working folder.
folder="$work/folder"
"$bin/k2918-emu" make-folder "$folder" >/dev/null
"$bin/k2918-emu" --dir "$folder/ports" --headset COM5:k2918-PU:V1.0.0.1:H1:V2.0.0.1 \
    >"$work/emu.out" 2>&1 &
emu_pid=$!
for _ in $(seq 200); do
    [ -L "$folder/ports/COM5" ] && break
    sleep 0.05
done
[ -L "$folder/ports/COM5" ] || fail "the emulator did not start"
export K2918_EXTRA_PORTS="$folder/ports/COM5"

station="$work/root/usr/bin/k2918-station"
"$station" --version | grep -q '^k2918-station ' || fail "--version"
list="$("$station" list --json --dir "$folder")"
echo "$list"
echo "$list" | grep -q '"event":"device","v":1,"time":"[0-9T:.-]*Z","port":"'"$folder/ports/COM5"'","type":"k2918-PU"' \
    || fail "the unpacked station did not list the headset"
"$station" configure --all --dir "$folder" || fail "the unpacked station did not configure"
"$station" records --json --dir "$folder" | grep -q '"job":"configure"' \
    || fail "no service record row from the unpacked station"

# The tool, offscreen, from the unpacked tree: it finds the headset and opens its card with
# the fonts that lie beside it in the package.
(cd "$folder" && exec "$work/root/usr/bin/k2918tool" >"$work/tool.out" 2>&1) &
tool_pid=$!
for _ in $(seq 600); do
    grep -q "Add a DevCardDialog" "$folder/debuglog.txt" 2>/dev/null && break
    kill -0 "$tool_pid" 2>/dev/null || fail "the unpacked tool ended early: $(tail -5 "$work/tool.out")"
    sleep 0.1
done
grep -q "Add a DevCardDialog" "$folder/debuglog.txt" || fail "the unpacked tool opened no card"
grep -q "Noto Sans CJK SC" "$folder/debuglog.txt" || fail "the tool did not load the package's fonts"

# The desktop entry's launch: the user's data folder gets a working folder, laid out, and the
# tool starts in it and says (standard error, log) that the publisher's files are not there yet.
grep -qx 'Exec=/usr/lib/k2918/k2918tool-desktop' "$work/root/usr/share/applications/k2918tool.desktop" \
    || fail "the desktop entry does not start the launcher"
home="$work/home"
mkdir -p "$home"
(cd / && HOME="$home" XDG_DATA_HOME="" K2918_EXTRA_PORTS="" \
    exec "$work/root/usr/lib/k2918/k2918tool-desktop" >"$work/desk.out" 2>&1) &
desk_pid=$!
desk="$home/.local/share/k2918"
for _ in $(seq 300); do
    grep -q "FontId_R:" "$desk/debuglog.txt" 2>/dev/null && break
    kill -0 "$desk_pid" 2>/dev/null || fail "the launched tool ended early: $(tail -5 "$work/desk.out")"
    sleep 0.1
done
grep -q "FontId_R:" "$desk/debuglog.txt" 2>/dev/null || fail "the launched tool did not start in $desk"
for part in settings internal_upg records; do
    [ -d "$desk/$part" ] || fail "the launcher did not make $desk/$part"
done
grep -q "^Working folder $desk:" "$work/desk.out" || fail "no word on the folder: $(cat "$work/desk.out")"
grep -q "internal_upg/  the publisher's firmware folder" "$work/desk.out" \
    || fail "no word on the firmware: $(cat "$work/desk.out")"
grep -q "^k2918tool: no settings or no firmware here" "$work/desk.out" \
    || fail "the tool was silent on its empty folder: $(cat "$work/desk.out")"
grep -q "Warning: working folder $desk: settings/, internal_upg/ missing or empty" "$desk/debuglog.txt" \
    || fail "the tool's log says nothing of its empty folder"
kill "$desk_pid" 2>/dev/null || true
wait "$desk_pid" 2>/dev/null || true
desk_pid=""

lint="$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)"
echo "lintian: ${lint:-no tags}"
if echo "$lint" | grep -q '^E: '; then
    fail "lintian reports errors"
fi
if echo "$lint" | grep -q 'hardening-'; then
    fail "lintian reports hardening tags"
fi
echo "package test: passed ($(basename "$deb"))"
