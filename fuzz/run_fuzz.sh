#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the device link's fuzz target with clang in BUILD_DIR and runs it for
# SECONDS on one core; prints the fuzzer's final figures, and exits non-zero,
# with the end of the fuzzer's report, when it finds a crash or a broken
# promise of the link. The corpus grows in BUILD_DIR/fuzz/corpus.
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

build_log=$build_dir/fuzz_build.log
mkdir -p "$build_dir"
if ! { CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ4_FUZZ=ON &&
    cmake --build "$build_dir" -j2 --target fuzz_device_link; } >"$build_log" 2>&1; then
    echo "$0: building the fuzz target failed; the end of $build_log:" >&2
    tail -n 40 "$build_log" >&2
    exit 1
fi

# The fuzzer's progress lines go to the log; what it ends with is printed.
target=$build_dir/fuzz/fuzz_device_link
corpus=$build_dir/fuzz/corpus
log=$build_dir/fuzz/fuzz.log
mkdir -p "$corpus"
status=0
# Inputs are operations, each a frame or a run of bytes at most, so 256 bytes
# hold many of them; longer inputs only cost time.
"$target" -max_total_time="$seconds" -timeout=10 -max_len=256 -print_final_stats=1 \
    -dict="$fuzz_dir/device_link.dict" -artifact_prefix="$build_dir/fuzz/" "$corpus" \
    >"$log" 2>&1 || status=$?
grep '^stat::' "$log" || true
if [ "$status" -ne 0 ]; then
    echo "fuzz_device_link found a failure (exit $status); the end of $log:"
    tail -n 60 "$log"
    exit 1
fi
echo "fuzz_device_link: no failure in $seconds s (progress in $log)"
