#!/usr/bin/env bash
# clean_root_test.sh DEB: the package on a Debian 12 that never saw the build. debootstrap
# makes a minimal bookworm root (from the network, about a minute), apt installs the package
# there with its dependencies, and both programs run in it: the station (version, init, ldd with
# no GUI library) and the tool offscreen in an empty folder for a few seconds (it keeps running,
# and says its folder lacks the publisher's files). As root; not part of the default test run
# (it needs the network): `sudo tests/package/clean_root_test.sh build/k2918_1.0_amd64.deb`.
set -euo pipefail
deb="$(readlink -f "${1:?the .deb}")"
root="$(mktemp -d)" log="$(mktemp)"
mounted=""
cleanup() {
    local status=$?
    for m in $mounted; do umount "$root/$m" 2>/dev/null || true; done
    rm -rf --one-file-system "$root"
    rm -f "$log"
    exit "$status"
}
trap cleanup EXIT
fail() { tail -20 "$log" >&2; echo "clean root test: $*" >&2; exit 1; }

command -v debootstrap >/dev/null || fail "debootstrap is not installed (apt install debootstrap)"
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$log" 2>&1 \
    || fail "debootstrap failed"
cp "$deb" "$root/root/"
mount -t proc proc "$root/proc" && mounted="proc"
mount --bind /dev "$root/dev" && mounted="dev $mounted"
chroot "$root" sh -c 'apt-get update -q && cd /root &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./k2918_*.deb' >>"$log" 2>&1 \
    || fail "apt could not install the package"
chroot "$root" sh -ec '
    k2918-station --version | grep -q "^k2918-station "
    k2918-station init /root/k2918 | grep -q "^Working folder /root/k2918:"
    ! ldd /usr/lib/k2918/k2918-station | grep -q libQt5Gui
    cd /root/k2918
    status=0
    QT_QPA_PLATFORM=offscreen timeout 5 k2918tool >/dev/null 2>&1 || status=$?
    [ "$status" = 124 ]
    grep -q "Warning: working folder /root/k2918: settings/, internal_upg/ missing" debuglog.txt
' >>"$log" 2>&1 || fail "the installed programs did not run"
echo "clean root test: passed ($(basename "$deb") on Debian $(cat "$root/etc/debian_version"))"
