#!/usr/bin/env bash
# Converter benchmark: converts the 13 maps of Debian's openarena-oacmp1 with the native winmap
# and with winmap.exe under Wine, five timed runs each (median), and prints per map the input MB/s
# and the peak memory of the converting process (from two more runs under GNU time), beside the
# time to merely read the same file. The
# converter gets the maps' game data (-game), so texture alignment is recovered as a user's run does,
# and writes into a folder without an earlier MAP file of that name, as in TOLVANE's own runs (the
# front end moves each result out of the converter's folder once it is complete).
#   bench/converter/run.sh        (make bench builds both programs first)
# Override the programs with WINMAP_NATIVE, WINMAP_WIN32 and TOLVANE_WIN32_BUILD.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
native=${WINMAP_NATIVE:-$root/build/native/bin/winmap}
win32=${WINMAP_WIN32:-$root/build/win32/bin/winmap.exe}
export TOLVANE_WIN32_BUILD=${TOLVANE_WIN32_BUILD:-$root/build/win32}
cache=$root/build/native/maps-cache

[ -x /usr/bin/time ] || { echo "bench: GNU time is missing (tools/setup.sh installs it)" >&2; exit 1; }
for program in "$native" "$win32"; do
    [ -f "$program" ] || { echo "bench: $program is missing; run make bench" >&2; exit 1; }
done
native=$(realpath "$native")
win32=$(realpath "$win32")
bash "$root/tests/maps/fetch.sh" "$cache"

work=$(mktemp -d)
"$root/tools/wine-env.sh" start >/dev/null
cleanup() {
    "$root/tools/wine-env.sh" stop >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$native" "$win32" "$root/tools/wine-env.sh" "$cache/maps" "$work" "$cache/baseoa" <<'PY'
import os, statistics, subprocess, sys, time

native, win32, wineenv, maps, work, game = sys.argv[1:7]
names = ["oacmpctf1", "oacmpctf2", "oacmpctf3", "oacmpdm1", "oacmpdm2", "oacmpdm3", "oacmpdm4",
         "oacmpdm5", "oacmpdm6", "oacmpdm7", "oacmpdm8", "oacmpdm9", "oacmpdm10"]
runs = 5

def run_once(argv, wrapper=()):
    """Runs argv in the work folder, after removing the MAP files an earlier run left there;
    returns the seconds the whole process took."""
    for name in os.listdir(work):
        if name.endswith(".map"):
            os.remove(os.path.join(work, name))
    start = time.perf_counter()
    p = subprocess.run(list(wrapper) + argv, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("bench: %s failed: %s" % (" ".join(argv), p.stderr.decode(errors="replace")))
    return seconds

def peak_mb(argv):
    """The peak resident MB of the process, as GNU time reports it: time forks a small process
    for the program, so the figure is the program's own and not this script's, which a direct
    child's usage would inherit. Measured in runs of their own: starting GNU time itself takes
    a millisecond or two, which the timed runs do not pay."""
    report = os.path.join(work, "time.txt")
    run_once(argv, ["/usr/bin/time", "-f", "%M", "-o", report])
    with open(report) as f:
        return int(f.read().split()[-1]) / 1024.0

def median_run(argv):
    seconds = statistics.median(run_once(argv) for _ in range(runs))
    return seconds, max(peak_mb(argv) for _ in range(2))

def read_time(path):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        with open(path, "rb") as f:
            f.read()
        times.append(time.perf_counter() - start)
    return statistics.median(times)

def wine_path(path):
    return "Z:" + path.replace("/", "\\")

# What a run costs before any conversion: the program printing its usage.
def startup(argv):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)

wine = [wineenv, "exec", "wine"]
print("start-up without converting (usage text): native %.3f s, Wine %.3f s" %
      (startup([native]), startup(wine + [win32])))
header = "%-10s %6s | %8s %7s %7s | %8s %7s %7s | %8s %8s" % (
    "map", "MB", "native s", "MB/s", "peak MB", "Wine s", "MB/s", "peak MB", "read s", "MB/s")
print(header)
print("-" * len(header))
total = {"mb": 0.0, "n": 0.0, "w": 0.0, "r": 0.0, "np": 0.0, "wp": 0.0}
for name in names:
    path = os.path.join(maps, name + ".bsp")
    mb = os.path.getsize(path) / 1e6
    read_time(path)  # warm the page cache
    r = read_time(path)
    n, npeak = median_run([native, "-bsp2map", path, "-game", game])
    w, wpeak = median_run(wine + [win32, "-bsp2map", wine_path(path), "-game", wine_path(game)])
    print("%-10s %6.2f | %8.3f %7.1f %7.1f | %8.3f %7.1f %7.1f | %8.5f %8.0f" % (
        name, mb, n, mb / n, npeak, w, mb / w, wpeak, r, mb / r))
    total["mb"] += mb; total["n"] += n; total["w"] += w; total["r"] += r
    total["np"] = max(total["np"], npeak); total["wp"] = max(total["wp"], wpeak)
print("-" * len(header))
print("%-10s %6.2f | %8.3f %7.1f %7.1f | %8.3f %7.1f %7.1f | %8.5f %8.0f" % (
    "all", total["mb"], total["n"], total["mb"] / total["n"], total["np"], total["w"],
    total["mb"] / total["w"], total["wp"], total["r"], total["mb"] / total["r"]))
print("times are medians of %d runs of a whole process (start-up included); peak MB is the largest"
      " resident size of the converting process; read is reading the file into memory" % runs)
PY
