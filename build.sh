#!/usr/bin/env bash
# Builds the QZ-4 Vexlin setup utility on Debian 12, installing the Debian
# packages that are missing (as root, or through sudo).
#
#   ./build.sh run     build and start the utility
#   ./build.sh test    build and run every test
#   ./build.sh bench   build and run the benchmarks (figures only; as root)
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-run}
build_packages=(cmake make g++ pkg-config qt6-base-dev)
test_packages=(xvfb xauth xdotool imagemagick clang libclang-rt-14-dev util-linux)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() { # build folder, extra cmake options...
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

case "$mode" in
run)
    install_missing "${build_packages[@]}"
    build build
    exec ./build/app/qz4-setup
    ;;
test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    build build
    echo "== Fuzzing the device link for 60 s"
    fuzz/run_fuzz.sh build-fuzz 60
    echo "== Every test under AddressSanitizer and UndefinedBehaviorSanitizer"
    build build-sanitize -DQZ4_SANITIZE=ON
    (cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure --timeout 600)
    echo "== Every test"
    (cd build && ctest --output-on-failure --timeout 300)
    ;;
bench)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    build build
    bench/run_benchmarks.sh build
    ;;
*)
    echo "usage: $0 run|test|bench" >&2
    exit 2
    ;;
esac
