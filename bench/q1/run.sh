#!/usr/bin/env bash
# Quake and Half-Life benchmark. Converts every Quake (quake1/, quake1-large/) and Half-Life
# (halflife/) map of ../shared/corpus with the native winmap and with winmap.exe under Wine
# (median of five runs each) and prints per map the seconds, the input MB/s and the peak memory
# against the BSP's size; then converts pd_ionous laid down 1, 4 and 16 times side by side as one
# BSP2 file (bench/q1/tile.py), printing size, seconds, peak memory and the work counted; then
# writes checkerboard floors (many faces on one plane above a tree
# whose every solid leaf touches it, made by q1_checkerboard) and converts them natively, printing
# size, seconds and peak memory, or the refusal when the rebuild would exceed its work limit.
# Aims: the corpus maps in 0.25 s natively all told (at least 30 MB/s pooled), peak memory at
# most 4 x the BSP, no map over 1 s under Wine; every checkerboard done (or refused) in 10 s
# natively with at most 1 GB.
#   bench/q1/run.sh        (make bench builds both programs first)
# Override the programs with WINMAP_NATIVE, WINMAP_WIN32, Q1_CHECKERBOARD and TOLVANE_WIN32_BUILD;
# the corpus folder with Q1_CORPUS.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
native=${WINMAP_NATIVE:-$root/build/native/bin/winmap}
win32=${WINMAP_WIN32:-$root/build/win32/bin/winmap.exe}
checkerboard=${Q1_CHECKERBOARD:-$root/build/native/bin/q1_checkerboard}
corpus=${Q1_CORPUS:-$root/../shared/corpus}
export TOLVANE_WIN32_BUILD=${TOLVANE_WIN32_BUILD:-$root/build/win32}

[ -x /usr/bin/time ] || { echo "bench: GNU time is missing (tools/setup.sh installs it)" >&2; exit 1; }
for program in "$native" "$checkerboard"; do
    [ -f "$program" ] || { echo "bench: $program is missing; run make bench" >&2; exit 1; }
done
native=$(realpath "$native")
checkerboard=$(realpath "$checkerboard")
wine=0
if [ -f "$win32" ]; then
    win32=$(realpath "$win32")
    wine=1
fi

work=$(mktemp -d)
if [ "$wine" = 1 ]; then
    "$root/tools/wine-env.sh" start >/dev/null
fi
cleanup() {
    if [ "$wine" = 1 ]; then
        "$root/tools/wine-env.sh" stop >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$native" "$win32" "$wine" "$root/tools/wine-env.sh" "$corpus" "$checkerboard" "$work" "$root/bench/q1/tile.py" <<'PY'
import os, statistics, subprocess, sys, time

native, win32, use_wine, wineenv, corpus, checkerboard, work, tiler = sys.argv[1:9]
use_wine = use_wine == "1"
runs = 5

def clear():
    for name in os.listdir(work):
        if name.endswith(".map"):
            os.remove(os.path.join(work, name))

def run_once(argv, wrapper=(), must_pass=True):
    """Seconds the whole process took, and whether it succeeded."""
    clear()
    start = time.perf_counter()
    p = subprocess.run(list(wrapper) + argv, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if p.returncode != 0 and must_pass:
        sys.exit("bench: %s failed: %s" % (" ".join(argv), p.stderr.decode(errors="replace")))
    return seconds, p.returncode == 0, p.stderr.decode(errors="replace").strip()

def peak_mb(argv, must_pass=True):
    """Peak resident MB of the converting process, from GNU time in a run of its own."""
    report = os.path.join(work, "time.txt")
    run_once(argv, ["/usr/bin/time", "-f", "%M", "-o", report], must_pass)
    with open(report) as f:
        return int(f.read().split()[-1]) / 1024.0

def median_run(argv, count=runs):
    return statistics.median(run_once(argv)[0] for _ in range(count))

def wine_path(path):
    return "Z:" + path.replace("/", "\\")

wine = [wineenv, "exec", "wine"]
maps = []
for folder in ("quake1", "quake1-large", "halflife"):
    d = os.path.join(corpus, folder)
    if os.path.isdir(d):
        maps += [os.path.join(d, n) for n in sorted(os.listdir(d)) if n.endswith(".bsp")]
if not maps:
    print("corpus maps: skipped, %s has no quake1/, quake1-large/ or halflife/ folder" % corpus)
else:
    header = "%-12s %6s | %8s %7s %7s %6s | %8s" % ("map", "MB", "native s", "MB/s", "peak MB", "x BSP", "Wine s")
    print(header)
    print("-" * len(header))
    total_mb = total_s = 0.0
    worst_ratio = worst_wine = 0.0
    for path in maps:
        mb = os.path.getsize(path) / 1e6
        n = median_run([native, "-bsp2map", path])
        peak = max(peak_mb([native, "-bsp2map", path]) for _ in range(2))
        w = median_run(wine + [win32, "-bsp2map", wine_path(path)], 3) if use_wine else float("nan")
        print("%-12s %6.2f | %8.3f %7.1f %7.1f %6.1f | %8.3f" % (
            os.path.basename(path)[:-4], mb, n, mb / n, peak, peak / mb, w))
        total_mb += mb
        total_s += n
        worst_ratio = max(worst_ratio, peak / mb)
        if use_wine:
            worst_wine = max(worst_wine, w)
    print("-" * len(header))
    print("all %d maps: %.3f s natively (aim 0.25 s), %.1f MB/s pooled (aim 30), peak memory at most"
          " %.1f x the BSP (aim 4), slowest under Wine %s (aim 1 s)" % (
              len(maps), total_s, total_mb / total_s, worst_ratio,
              "%.3f s" % worst_wine if use_wine else "not measured (no winmap.exe)"))

# A large map: pd_ionous laid down side by side as one BSP2 file, its floors sharing planes as
# the rooms of a large map do (bench/q1/tile.py). The work counted and the time should grow
# with the copies, not with their square.
large = os.path.join(corpus, "quake1-large", "pd_ionous.bsp")
if os.path.isfile(large):
    print()
    header = "%-30s %6s | %8s %8s | %s" % ("pd_ionous side by side", "MB", "native s", "peak MB", "result")
    print(header)
    print("-" * len(header))
    for nx, ny in ((1, 1), (2, 2), (4, 4)):
        path = os.path.join(work, "tiled.bsp")
        subprocess.run([sys.executable, tiler, large, path, str(nx), str(ny)], check=True)
        mb = os.path.getsize(path) / 1e6
        seconds, ok, message = run_once([native, "-bsp2map", path], must_pass=False)
        peak = peak_mb([native, "-bsp2map", path], must_pass=False)
        if ok:
            with open(os.path.join(work, "tiled.log"), "w") as log:
                subprocess.run([native, "-bsp2map", path], cwd=work, stdout=log, stderr=subprocess.DEVNULL)
            with open(os.path.join(work, "tiled.log")) as log:
                steps = [line.split(":")[1].split("steps")[0].strip() for line in log if "rebuild work:" in line]
            result = "converted, %s steps" % (steps[0] if steps else "?")
        else:
            result = "refused: " + message.splitlines()[-1]
        print("%-30s %6.2f | %8.3f %8.1f | %s" % ("%d x %d copies (BSP2)" % (nx, ny), mb, seconds, peak, result))

print()
header = "%-30s %6s | %8s %8s | %s" % ("checkerboard", "MB", "native s", "peak MB", "result")
print(header)
print("-" * len(header))
for version, grid, levels in ((29, 64, 8), (29, 128, 12), (30, 128, 12), (29, 255, 13), (30, 255, 13)):
    name = "%s %dx%d, %d levels" % ("Quake" if version == 29 else "Half-Life", grid, grid, levels)
    path = os.path.join(work, "checkerboard.bsp")
    subprocess.run([checkerboard, path, str(version), str(grid), str(levels)], check=True,
                   stdout=subprocess.DEVNULL)
    mb = os.path.getsize(path) / 1e6
    seconds, ok, message = run_once([native, "-bsp2map", path], must_pass=False)
    peak = peak_mb([native, "-bsp2map", path], must_pass=False)
    result = "converted" if ok else "refused: " + message.splitlines()[-1]
    print("%-30s %6.2f | %8.3f %8.1f | %s" % (name, mb, seconds, peak, result))
print("times are whole processes (start-up included), medians of %d runs for the corpus maps, one run"
      " for a checkerboard; peak MB is the largest resident size of the converting process" % runs)
PY
