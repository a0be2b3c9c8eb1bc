#!/usr/bin/env bash
# Fuzzes the converter's reader with libFuzzer: builds the fuzzer with clang (address and
# undefined-behaviour checks), makes the seed corpus from the test fixtures, replays it, then
# runs a short session from a copy of it. Bounded in time, memory and input size. Then the same,
# shorter, for the game data readers (pk3 archives, shader scripts, image headers).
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
rm -rf "$out/corpus" "$out/session" "$out/gamecorpus" "$out/gamesession"
mkdir -p "$out/corpus" "$out/session" "$out/gamecorpus" "$out/gamesession"

clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" -o "$out/winmap_fuzzer" \
    "$src"/tests/fuzz/FuzzConvert.cpp "$src"/tests/unit/converter/Pk3Builder.cpp \
    $(ls "$src"/converter/*.cpp "$src"/converter/*/*.cpp | grep -v -e /Main.cpp -e /Console -e /SmallBlocksWin32.cpp) -lz

clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" -o "$out/gamedata_fuzzer" \
    "$src"/tests/fuzz/FuzzGameData.cpp "$src"/converter/gamedata/*.cpp "$src"/converter/Parallel.cpp -lz

"$maker" "$out/corpus" "$out/gamecorpus"
limits="-rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=10"

echo "fuzz: replaying the corpus"
"$out/winmap_fuzzer" $limits "$out"/corpus/*

echo "fuzz: $seconds s session"
cp "$out"/corpus/* "$out/session/"
"$out/winmap_fuzzer" $limits -max_total_time="$seconds" -max_len=16384 \
    -dict="$src/tests/fuzz/bsp.dict" -artifact_prefix="$out/" -print_final_stats=1 "$out/session"

echo "fuzz: game data, replaying the corpus"
"$out/gamedata_fuzzer" $limits "$out"/gamecorpus/*
echo "fuzz: game data, $((seconds / 2 + 1)) s session"
cp "$out"/gamecorpus/* "$out/gamesession/"
"$out/gamedata_fuzzer" $limits -max_total_time="$((seconds / 2 + 1))" -max_len=16384 \
    -artifact_prefix="$out/gamedata-" -print_final_stats=1 "$out/gamesession"
