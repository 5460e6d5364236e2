#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang in BUILD_DIR (the device link, the telnet
# codec of network ports, the address parser, the remote-ports file's parser
# and the reader of mDNS announcements) and runs each for its share of SECONDS
# on one core; prints each fuzzer's final figures, and exits non-zero, with the
# end of the fuzzer's report, when one finds a crash or a broken promise. Each
# target starts from its seeds in fuzz/corpus/TARGET, and its corpus grows in
# BUILD_DIR/fuzz/corpus/TARGET.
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
    cmake --build "$build_dir" --parallel "$(nproc)" --target fuzz_device_link \
        fuzz_rfc2217_codec fuzz_network_address fuzz_remote_ports fuzz_announcement; } >"$build_log" 2>&1; then
    echo "$0: building the fuzz targets failed; the end of $build_log:" >&2
    tail -n 40 "$build_log" >&2
    exit 1
fi

# Runs one target for its share of the time with the options given; the
# fuzzer's progress lines go to its log, what it ends with is printed.
fuzz() { # target share option...
    target=$1
    share=$2
    shift 2
    corpus=$build_dir/fuzz/corpus/$target
    log=$build_dir/fuzz/$target.log
    seeds=$fuzz_dir/corpus/$target
    mkdir -p "$corpus"
    set -- "$@" "$corpus"
    [ ! -d "$seeds" ] || set -- "$@" "$seeds"
    status=0
    "$build_dir/fuzz/$target" -max_total_time="$share" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build_dir/fuzz/" "$@" >"$log" 2>&1 || status=$?
    grep '^stat::' "$log" || true
    if [ "$status" -ne 0 ]; then
        echo "$target found a failure (exit $status); the end of $log:"
        tail -n 60 "$log"
        return 1
    fi
    echo "$target: no failure in $share s (progress in $log)"
}

# ASan keeps freed memory from reuse for a while (256 MB by default) and fills
# what is allocated: for inputs of many small allocations that costs more than
# the parsing, and a few MB keep every use after free of one input in sight.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0}"

# Each target has a fifth of the time.
share=$((seconds / 5))
[ "$share" -gt 0 ] || share=1
failed=0
# The link's inputs are operations, each a frame or a run of bytes at most, so
# 256 bytes hold many of them; longer inputs only cost time.
fuzz fuzz_device_link "$share" -max_len=256 -dict="$fuzz_dir/device_link.dict" || failed=1
# The codec's inputs are server bytes: 1024 hold subnegotiations past the
# codec's limit of 256 bytes, and many short ones.
fuzz fuzz_rfc2217_codec "$share" -max_len=1024 -dict="$fuzz_dir/rfc2217_codec.dict" || failed=1
# An address is one line: 1024 characters hold every parameter and the
# 63-byte limit of an instance name, percent-encoded, several times over.
fuzz fuzz_network_address "$share" -max_len=1024 -dict="$fuzz_dir/network_address.dict" || failed=1
# A few lines of the file, one of them past its limit of 1024 bytes.
fuzz fuzz_remote_ports "$share" -max_len=2048 -dict="$fuzz_dir/remote_ports.dict" || failed=1
# An announcement: TXT strings past their limit of 255 bytes, and past the 64 read.
fuzz fuzz_announcement "$share" -max_len=1024 -dict="$fuzz_dir/announcement.dict" || failed=1
exit "$failed"
