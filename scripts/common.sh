# Shared by run.sh and test.sh: installs the Debian packages the project needs (only the missing
# ones) and configures and builds one build folder.

# What building and running the tool and the station (and the --demo emulator) needs: Qt's SQL
# module with its SQLite driver for the service record, its PostgreSQL driver for a shared one;
# libsodium for the firmware catalogue's signatures, cpp-httplib for the station's web page.
K2918_RUN_PACKAGES=(build-essential cmake qtbase5-dev libqt5serialport5-dev qttools5-dev
    qttools5-dev-tools zlib1g-dev fonts-noto-cjk fonts-noto-cjk-extra python3-fonttools
    libqt5sql5 libqt5sql5-sqlite libqt5sql5-psql libsodium-dev libcpp-httplib-dev)
# What the tests add: GoogleTest, clang for the sanitizer and fuzz builds, an X server and
# xdotool for the end-to-end test, clang-format for the layout check, a PostgreSQL server for the
# shared service record, lintian and dpkg-dev (dpkg-shlibdeps) for the package, minisign for the
# signed firmware catalogues, headless Chromium with its driver and Selenium for the web
# page's test.
K2918_TEST_PACKAGES=(libgtest-dev googletest libbenchmark-dev clang libclang-rt-14-dev
    clang-format-14 clang-tidy-14 xvfb xdotool imagemagick x11-utils postgresql lintian dpkg-dev libx11-dev
    minisign chromium chromium-driver python3-selenium)

# k2918_install_deps [run|test]: the packages for running, or for running and testing.
k2918_install_deps() {
    local missing=() wanted=("${K2918_RUN_PACKAGES[@]}")
    local pkg
    [ "${1:-run}" = test ] && wanted+=("${K2918_TEST_PACKAGES[@]}")
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "error: packages missing (${missing[*]}) and neither root nor sudo is available" >&2
            return 1
        fi
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# k2918_build <build dir> [cmake args...] [--target TARGET...]: configures the folder (again
# when arguments are given) and builds it, everything or the targets named after --target.
k2918_build() {
    local dir="$1" args=() targets=()
    shift
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then
            shift
            targets=("$@")
            break
        fi
        args+=("$1")
        shift
    done
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$K2918_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" || return 1
    elif [ ${#args[@]} -gt 0 ]; then
        cmake "$dir" "${args[@]}" >/dev/null || return 1
    fi
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
    else
        cmake --build "$dir" -j "$(nproc)"
    fi
}
