#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the QZ-4 Vexlin setup utility on Debian 12, installing the Debian
# packages that are missing (as root, or through sudo). The builds are the
# presets of CMakePresets.json: default (build/), sanitize (build-sanitize/)
# and fuzz (build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")"

usage() {
    cat <<EOF
usage: $0 [COMMAND]

  run      build the utility and the box simulator, and start the utility (the default)
  test     build everything and run every test: the format check, clang-tidy, the tests, a
           60 s fuzzing run, the tests again under AddressSanitizer and
           UndefinedBehaviorSanitizer, and lintian over the Debian package
  bench    build and run the benchmarks (figures only; as root)
  package  build the Debian package, without running the tests, and print its path
  --help   show this help

Missing Debian packages are installed first, as root or through sudo.
EOF
}

build_packages=(cmake make g++ pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libqt6svg6)
test_packages=(xvfb xauth xdotool imagemagick clang libclang-rt-14-dev util-linux clang-format clang-tidy ser2net
    python3 python3-gi gir1.2-atspi-2.0 at-spi2-core dbus-daemon weston sway qt6-wayland avahi-daemon avahi-utils)
package_packages=(dpkg-dev file lintian desktop-file-utils appstream)
bench_packages=(weston qt6-wayland sway)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== Installing ${#missing[@]} Debian packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "   reading the package lists (apt-get update)"
    "${sudo[@]}" apt-get update -qq
    # apt's own lines (Get:, Unpacking, Setting up) show how far it is.
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
        -o Dpkg::Use-Pty=0 "${missing[@]}" | { grep -E '^(Get:|Unpacking|Setting up|E:)' || true; }
}

# Configures and builds a preset, saying what it does; the build tool's own
# progress lines ("[ 42%] Building CXX object ...") show how far it is.
build() { # configure preset, [build preset]
    echo "== Configuring ($1: CMakePresets.json)"
    cmake --preset "$1" >/dev/null
    echo "== Building ($1)"
    cmake --build --preset "${2:-$1}"
}

format_check() {
    echo "== Format (clang-format)"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
}

# clang-tidy with the project's .clang-tidy over every source file that build/
# compiles (its compile_commands.json); any finding fails the run.
tidy_check() {
    echo "== Static analysis (clang-tidy)"
    git ls-files -z 'app/*.cpp' 'cli/*.cpp' 'session/*.cpp' 'platform/*.cpp' 'network/*.cpp' 'line/*.cpp' 'translations/*.cpp' 'link/*.cpp' 'discovery/*.cpp' 'tools/*.cpp' \
        'tests/*.cpp' 'bench/*.cpp' |
        xargs -0 -n 1 -P 2 clang-tidy -p build --quiet --warnings-as-errors='*' 2>&1 |
        { grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }
}

# Builds the package from build/ and prints its path.
make_package() {
    (cd build && cpack -G DEB >/dev/null)
    ls -t build/qz4-setup_*.deb | head -n 1
}

check_package() { # .deb
    echo "== The Debian package (lintian, desktop-file-validate, appstreamcli)"
    local root=()
    [ "$(id -u)" -ne 0 ] || root=(--allow-root) # CI builds as root; lintian only reads the package
    lintian "${root[@]}" --fail-on error,warning --info "$1"
    desktop-file-validate packaging/qz4-setup.desktop
    appstreamcli validate --pedantic --no-net packaging/qz4-setup.metainfo.xml
}

mode=${1:-run}
case "$mode" in
run)
    install_missing "${build_packages[@]}"
    build default run
    echo "== Starting build/app/qz4-setup"
    exec ./build/app/qz4-setup
    ;;
test)
    install_missing "${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}"
    format_check
    build default
    tidy_check
    echo "== Fuzzing the device link and the telnet codec, 30 s each (building the fuzz targets first)"
    # libFuzzer's progress lines are left out; its findings and final stats stay.
    fuzz/run_fuzz.sh build-fuzz 60 2>&1 | { grep -Ev '^(#[0-9]+[[:space:]]|INFO: |\[ *[0-9]+%\] )' || true; }
    echo "== Every test under AddressSanitizer and UndefinedBehaviorSanitizer"
    build sanitize
    ctest --preset sanitize
    echo "== Every test"
    ctest --preset default
    echo "== Building the Debian package"
    check_package "$(make_package)"
    ;;
bench)
    install_missing "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}"
    build default
    bench/run_benchmarks.sh build
    ;;
package)
    install_missing "${build_packages[@]}" dpkg-dev file
    build default
    make_package
    ;;
-h | --help | help)
    usage
    ;;
*)
    echo "$0: unknown command '$mode'" >&2
    usage >&2
    exit 2
    ;;
esac
