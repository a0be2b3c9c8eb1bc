#!/usr/bin/env bash
# Fuzzes the converter's reader with libFuzzer: builds the fuzzer with clang (address and
# undefined-behaviour checks), makes the seed corpus from the test fixtures, replays it, then
# runs a short session from a copy of it. Bounded in time, memory and input size.
#   run.sh BUILD_DIR SOURCE_DIR CORPUS_MAKER [SECONDS]
# A finding leaves its input as BUILD_DIR/fuzz/crash-* (or leak-, timeout-, oom-).
set -eu

build=$1
src=$2
maker=$3
seconds=${4:-${WINMAP_FUZZ_SECONDS:-30}}
out=$build/fuzz

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (tools/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$out"
rm -rf "$out/corpus" "$out/session"
mkdir -p "$out/corpus" "$out/session"

clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" -o "$out/winmap_fuzzer" \
    "$src"/tests/fuzz/FuzzConvert.cpp \
    $(ls "$src"/converter/*.cpp "$src"/converter/*/*.cpp | grep -v -e /Main.cpp -e /Console) -lz

"$maker" "$out/corpus"
limits="-rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=10"

echo "fuzz: replaying the corpus"
"$out/winmap_fuzzer" $limits "$out"/corpus/*

echo "fuzz: $seconds s session"
cp "$out"/corpus/* "$out/session/"
"$out/winmap_fuzzer" $limits -max_total_time="$seconds" -max_len=16384 \
    -dict="$src/tests/fuzz/bsp.dict" -artifact_prefix="$out/" -print_final_stats=1 "$out/session"
