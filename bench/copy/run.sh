#!/usr/bin/env bash
# Copy benchmark for `make bench`: a 256 MiB file copied with DuplicateFile and with CopyFileA
# under Wine, alternating, several runs; prints the throughput ratio (the aim is at least 0.9).
# Builds its own small program with the MinGW cross-compiler and uses its own Wine
# environment in build/bench-copy, stopped again at the end.
#   bash bench/copy/run.sh [size MiB] [runs]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/bench-copy
mkdir -p "$out"

i686-w64-mingw32-g++-posix -std=c++17 -O3 -DNDEBUG -Wall -Wextra -Wpedantic -Werror -static \
    -I"$root" "$root/bench/copy/CopyBench.cpp" "$root/platform/win32/files/FileUtils.cpp" \
    -lshell32 -o "$out/tolvane_copy_bench.exe"

export TOLVANE_WIN32_BUILD=$out
env=$root/tools/wine-env.sh
bash "$env" start >/dev/null
trap 'bash "$env" stop >/dev/null' EXIT
mkdir -p "$out/wineprefix/drive_c/bench"
bash "$env" exec wine "$out/tolvane_copy_bench.exe" 'c:\bench' "${1:-256}" "${2:-9}" </dev/null
