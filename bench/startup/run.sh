#!/usr/bin/env bash
# Start-up benchmark of TOLVANE.exe under Wine (run by `make bench`, or alone:
# `bash bench/startup/run.sh`): the time from starting the program to its window being active
# with the activation step done (the converter copied from tolvane.dat), against a minimal
# Win32 window program started the same way in the same run; the ratio of the medians; the
# size of TOLVANE.exe and of the tolvane.dat it copies; the peak memory of both. Each figure is
# printed beside its aim and the figure before the front end was slimmed (start-up ratio
# 1.37, TOLVANE.exe 523,776 bytes, tolvane.dat 1,310,720 bytes). The driver (Launcher.cpp)
# runs inside Wine, so Wine's own process start is in both figures alike. Started here, the
# Wine environment has no window manager, as when those figures were taken. Settings:
# BENCH_RUNS (default 9), TOLVANE_EXE (default dist/TOLVANE.exe), TOLVANE_WIN32_BUILD (whose
# Wine prefix to use).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${BENCH_RUNS:-9}
export TOLVANE_WIN32_BUILD=${TOLVANE_WIN32_BUILD:-$root/build/win32}
exe=${TOLVANE_EXE:-$root/dist/TOLVANE.exe}
dat=$root/dist/tolvane.dat
[ -f "$exe" ] || exe=$TOLVANE_WIN32_BUILD/bin/TOLVANE.exe
[ -f "$dat" ] || dat=$TOLVANE_WIN32_BUILD/bin/winmap.exe
[ -f "$exe" ] && [ -f "$dat" ] || { echo "startup bench: build dist/ first (make dist)" >&2; exit 1; }

work=$root/build/bench-startup
mkdir -p "$work/run"
for program in Minimal Launcher; do
    if [ ! -f "$work/$program.exe" ] || [ "$root/bench/startup/$program.cpp" -nt "$work/$program.exe" ]; then
        flags="-std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror -static"
        [ $program = Minimal ] && flags="$flags -mwindows"
        [ $program = Launcher ] && libs=-lpsapi || libs=
        i686-w64-mingw32-g++-posix $flags "$root/bench/startup/$program.cpp" -o "$work/$program.exe" $libs
    fi
done
cp "$exe" "$work/run/TOLVANE.exe"
cp "$dat" "$work/run/tolvane.dat"

env_script=$root/tools/wine-env.sh
export TOLVANE_WM=${TOLVANE_WM:-none}
envdir=$TOLVANE_WIN32_BUILD/test-env
started_env=0
if ! { [ -s "$envdir/xvfb.pid" ] && kill -0 "$(cat "$envdir/xvfb.pid")" 2>/dev/null; }; then
    "$env_script" start >/dev/null
    started_env=1
fi
windows=$TOLVANE_WIN32_BUILD/wineprefix/drive_c/windows
had_converter=0
[ -e "$windows/winmap.exe" ] && had_converter=1
finish() {
    [ $had_converter = 1 ] || rm -f "$windows/winmap.exe"
    [ $started_env = 1 ] && "$env_script" stop >/dev/null
    return 0
}
trap finish EXIT

launch() {  # launch PROGRAM CLASS: one measured start, its figures on one line
    (cd "$work/run" && "$env_script" exec wine "$work/Launcher.exe" "$(winepath -w "$1" 2>/dev/null)" "$2") |
        tr -d '\r'
}
value() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

launch "$work/run/TOLVANE.exe" TForm1 >/dev/null   # warm-up: page cache, Wine's first start
launch "$work/Minimal.exe" MinimalWindow >/dev/null
: >"$work/tolvane.txt"
: >"$work/minimal.txt"
for _ in $(seq "$runs"); do
    launch "$work/run/TOLVANE.exe" TForm1 >>"$work/tolvane.txt"
    launch "$work/Minimal.exe" MinimalWindow >>"$work/minimal.txt"
done
[ "$(grep -c startup_ms "$work/tolvane.txt")" = "$runs" ] || { echo "startup bench: a TOLVANE run failed" >&2; exit 1; }
[ "$(grep -c startup_ms "$work/minimal.txt")" = "$runs" ] || { echo "startup bench: a minimal run failed" >&2; exit 1; }

t=$(value startup_ms <"$work/tolvane.txt" | median)
m=$(value startup_ms <"$work/minimal.txt" | median)
tmem=$(value peak_working_set_kb <"$work/tolvane.txt" | median)
mmem=$(value peak_working_set_kb <"$work/minimal.txt" | median)
tpriv=$(value peak_private_kb <"$work/tolvane.txt" | median)
mpriv=$(value peak_private_kb <"$work/minimal.txt" | median)
size=$(stat -c %s "$exe")
datsize=$(stat -c %s "$dat")
echo "startup: median of $runs runs under Wine, start to active window with activation done"
printf '  TOLVANE.exe      %8.1f ms   peak working set %6d KB   peak private %6d KB\n' "$t" "$tmem" "$tpriv"
printf '  minimal window   %8.1f ms   peak working set %6d KB   peak private %6d KB\n' "$m" "$mmem" "$mpriv"
awk -v t="$t" -v m="$m" \
    'BEGIN {printf "  ratio            %8.2f      aim at most 1.20, before 1.37\n", t / m}'
echo "  TOLVANE.exe size $size bytes ($((size / 1024)) KB), aim at most 300 KB, before 523776" \
    "bytes; $(basename "$(dirname "$exe")")/$(basename "$exe")"
echo "  tolvane.dat size $datsize bytes ($((datsize / 1024)) KB), before 1310720 bytes;" \
    "$(basename "$(dirname "$dat")")/$(basename "$dat")"
