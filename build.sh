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

Missing Debian packages are installed first, as root or through sudo. Builds,
clang-tidy and the tests use every core (nproc); QZ4_JOBS=N sets another number.
EOF
}

jobs=${QZ4_JOBS:-$(nproc)}

# The stages of the command, in order; when one fails, the end of the output
# names it and those that did not run.
stages=()
stage=
stage() { # name: begins a stage (and says so)
    stage=$1
    echo "== $1"
}
report_stages() {
    local status=$? seen=0 s rest=()
    [ "$status" -ne 0 ] && [ -n "$stage" ] || return 0
    for s in "${stages[@]}"; do
        [ "$seen" -eq 1 ] && rest+=("$s")
        [ "$s" = "$stage" ] && seen=1
    done
    echo "" >&2
    echo "$0 $mode: FAILED at the stage: $stage (exit status $status)" >&2
    if [ ${#rest[@]} -ne 0 ]; then
        echo "  did not run:" >&2
        printf '    %s\n' "${rest[@]}" >&2
    fi
}
trap report_stages EXIT

build_packages=(cmake make g++ pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libqt6svg6)
test_packages=(xvfb xauth xdotool imagemagick clang libclang-rt-14-dev util-linux clang-format clang-tidy ser2net
    python3 python3-gi gir1.2-atspi-2.0 at-spi2-core dbus-daemon orca weston sway qt6-wayland avahi-daemon avahi-utils)
package_packages=(dpkg-dev file lintian desktop-file-utils appstream)
bench_packages=(weston qt6-wayland sway)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "   installing ${#missing[@]} Debian packages: ${missing[*]}"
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
    echo "   configuring ($1: CMakePresets.json)"
    cmake --preset "$1" >/dev/null
    echo "   building ($1, $jobs jobs)"
    cmake --build --preset "${2:-$1}" --parallel "$jobs"
}

format_check() {
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
}

# clang-tidy with the project's .clang-tidy over every source file that build/
# compiles (its compile_commands.json); any finding fails the run. One file per
# job, on every core; each file's name is printed when it is done, with its
# findings beneath it, so that the output of two jobs never mixes.
tidy_one() { # file
    local out status=0
    out=$(clang-tidy -p build --quiet --warnings-as-errors='*' "$1" 2>&1) || status=$?
    out=$(grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' <<<"$out" || true)
    if [ "$status" -eq 0 ]; then
        printf '   tidy  %s\n%s' "$1" "${out:+$out$'\n'}"
    else
        printf '   tidy  %s: FAILED\n%s\n' "$1" "$out"
    fi
    return "$status"
}
tidy_check() {
    local files
    mapfile -d '' files < <(git ls-files -z 'app/*.cpp' 'cli/*.cpp' 'session/*.cpp' 'platform/*.cpp' \
        'network/*.cpp' 'line/*.cpp' 'translations/*.cpp' 'link/*.cpp' 'discovery/*.cpp' \
        'tools/*.cpp' 'tests/*.cpp' 'bench/*.cpp')
    echo "   ${#files[@]} files, $jobs at a time"
    export -f tidy_one
    printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$1"' tidy_one
}

# Builds the package from build/ and prints its path.
make_package() {
    (cd build && cpack -G DEB >/dev/null)
    ls -t build/qz4-setup_*.deb | head -n 1
}

check_package() { # .deb
    local root=()
    [ "$(id -u)" -ne 0 ] || root=(--allow-root) # CI builds as root; lintian only reads the package
    lintian "${root[@]}" --fail-on error,warning --info "$1"
    desktop-file-validate packaging/qz4-setup.desktop
    appstreamcli validate --pedantic --no-net packaging/qz4-setup.metainfo.xml
}

mode=${1:-run}
case "$mode" in
run)
    stages=("Debian packages" "Build (default)" "Start build/app/qz4-setup")
    stage "Debian packages"
    install_missing "${build_packages[@]}"
    stage "Build (default)"
    build default run
    stage "Start build/app/qz4-setup"
    trap - EXIT
    exec ./build/app/qz4-setup
    ;;
test)
    stages=("Debian packages" "Format (clang-format)" "Build (default)" "Static analysis (clang-tidy)"
        "Fuzzing (libFuzzer)" "Build (sanitize)"
        "Every test under AddressSanitizer and UndefinedBehaviorSanitizer" "Every test"
        "The Debian package (lintian, desktop-file-validate, appstreamcli)")
    stage "Debian packages"
    install_missing "${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}"
    stage "Format (clang-format)"
    format_check
    stage "Build (default)"
    build default
    stage "Static analysis (clang-tidy)"
    tidy_check
    stage "Fuzzing (libFuzzer)"
    echo "   the device link, the telnet codec, the address parser, the remote-ports file and"
    echo "   mDNS announcements, 12 s each (building the fuzz targets first)"
    # libFuzzer's progress lines are left out; its findings and final stats stay.
    fuzz/run_fuzz.sh build-fuzz 60 2>&1 | { grep -Ev '^(#[0-9]+[[:space:]]|INFO: |\[ *[0-9]+%\] )' || true; }
    stage "Build (sanitize)"
    build sanitize
    # The tests run side by side; those that must not say so in
    # tests/CMakeLists.txt (RUN_SERIAL, RESOURCE_LOCK).
    stage "Every test under AddressSanitizer and UndefinedBehaviorSanitizer"
    ctest --preset sanitize --parallel "$jobs"
    stage "Every test"
    ctest --preset default --parallel "$jobs"
    stage "The Debian package (lintian, desktop-file-validate, appstreamcli)"
    check_package "$(make_package)"
    ;;
bench)
    stages=("Debian packages" "Build (default)" "Benchmarks")
    stage "Debian packages"
    install_missing "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}"
    stage "Build (default)"
    build default
    stage "Benchmarks"
    bench/run_benchmarks.sh build
    ;;
package)
    stages=("Debian packages" "Build (default)" "The Debian package")
    stage "Debian packages"
    install_missing "${build_packages[@]}" dpkg-dev file
    stage "Build (default)"
    build default
    stage "The Debian package"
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
