#!/bin/sh
# Builds the device link's fuzz target with clang in BUILD_DIR and runs it for
# SECONDS; exits non-zero when it finds a crash or a broken promise of the link.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build_dir=$1
seconds=$2
case $seconds in
'' | *[!0-9]*)
    echo "$0: SECONDS must be a whole number, not '$seconds'" >&2
    exit 2
    ;;
esac

fuzz_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$fuzz_dir")

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ4_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j2 --target fuzz_device_link

target=$build_dir/fuzz/fuzz_device_link
corpus=$build_dir/fuzz/corpus
mkdir -p "$corpus"
exec "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict="$fuzz_dir/device_link.dict" -artifact_prefix="$build_dir/fuzz/" "$corpus"
