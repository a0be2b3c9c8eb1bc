#!/usr/bin/env bash
# Hostile-file benchmark: makes BSP files that once took minutes or gigabytes (real maps with
# thousands of entities naming the world's model again, one entity with a key the converter
# removes copied hundreds of thousands of times, patches of control grids editors do not take,
# thousands of patches in one place with triangles drawn on them),
# converts each with the native winmap, and prints per file its size, the median of three runs'
# time, the peak memory (GNU time), whether it converted or was refused, and the MAP's size,
# beside the real maps they were made from. Aim: every file under 16 MB done in at most 10 s
# with at most 1 GB.
#   bench/hostile/run.sh        (make bench builds the programs first)
# WINMAP_NATIVE overrides the converter; WINMAP_BEFORE names another build of it (an older one)
# whose figures are printed alongside, each run of it stopped after 120 s. Every run may take at
# most 4 GB of address space (a run past it fails), so that an older build cannot take the
# machine's memory.
# The real maps come from ../shared/corpus (skipped where absent) and Debian's openarena-oacmp1
# (tests/maps/fetch.sh).
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
native=${WINMAP_NATIVE:-$root/build/native/bin/winmap}
before=${WINMAP_BEFORE:-}
generator=$root/build/native/bin/winmap_hostile_files
corpus=$root/../shared/corpus
cache=$root/build/native/maps-cache

[ -x /usr/bin/time ] || { echo "bench: GNU time is missing (tools/setup.sh installs it)" >&2; exit 1; }
for program in "$native" "$generator" $before; do
    [ -x "$program" ] || { echo "bench: $program is missing; run make bench" >&2; exit 1; }
done
native=$(realpath "$native")
[ -z "$before" ] || before=$(realpath "$before")
bash "$root/tests/maps/fetch.sh" "$cache"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$native" "$before" "$generator" "$corpus" "$cache" "$work" <<'PY'
import os, resource, statistics, subprocess, sys

native, before, generator, corpus, cache, work = sys.argv[1:7]
files = os.path.join(work, "files")
out = os.path.join(work, "out")
os.makedirs(files)
os.makedirs(out)
game = os.path.join(cache, "baseoa")
limit_seconds, limit_mb, size_mb = 10.0, 1024.0, 16.0
address_space = 4 << 30

def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

def entity(model):
    return '{\\n"classname" "func_wall"\\n"model" "%s"\\n}\\n' % model

# (name, source map, whether it takes the game data, generator arguments after IN OUT, or None
# for the real map itself). Sizes stay under 16 MB.
quake = os.path.join(corpus, "quake1-large", "pd_ionous.bsp")
halflife = os.path.join(corpus, "halflife", "weasel.bsp")
quake2 = os.path.join(corpus, "quake2", "aerowalk.bsp")
quake3 = os.path.join(corpus, "quake3", "am_mckinleyish.bsp")
oacmp = os.path.join(cache, "maps", "oacmpdm8.bsp")
cases = [
    ("pd_ionous (Quake)", quake, False, None),
    ("  + 40 entities naming *0", quake, False, ["entities", "40", entity("*0")]),
    ("  + 2,000 naming *0", quake, False, ["entities", "2000", entity("*0")]),
    ("  + 200,000 mapversion in the world", quake, False, ["keys", "200000", "mapversion", "220"]),
    ("  + 700,000 mapversion in the world", quake, False, ["keys", "700000", "mapversion", "220"]),
    ("weasel (Half-Life)", halflife, False, None),
    ("  + 2,000 naming *0", halflife, False, ["entities", "2000", entity("*0")]),
    ("  + 200,000 compiler in the world", halflife, False, ["keys", "200000", "compiler", "x"]),
    ("  + 900,000 compiler in the world", halflife, False, ["keys", "900000", "compiler", "x"]),
    ("aerowalk (Quake II)", quake2, False, None),
    ("  + 2,000 naming *0", quake2, False, ["entities", "2000", entity("*0")]),
    ("  + 2,000 naming *1", quake2, False, ["entities", "2000", entity("*1")]),
    ("  + 200,000 model in one entity", quake2, False, ["keys", "200000", "model", "*1", "func_wall"]),
    ("am_mckinleyish (Quake III)", quake3, False, None),
    ("  + 2,000 naming *0", quake3, False, ["entities", "2000", entity("*0")]),
    ("  + 300,000 naming *0", quake3, False, ["entities", "300000", entity("*0")]),
    ("  + 50,000 model in one entity", quake3, False, ["keys", "50000", "model", "*1", "func_wall"]),
    ("  + 200,000 model in one entity", quake3, False, ["keys", "200000", "model", "*1", "func_wall"]),
    ("  + 800,000 model in one entity", quake3, False, ["keys", "800000", "model", "*1", "func_wall"]),
    ("oacmpdm8 (Quake III, -game)", oacmp, True, None),
    ("  + 2,000 naming *0", oacmp, True, ["entities", "2000", entity("*0")]),
    ("room + one 601x601 patch", None, False, ["patches", "601", "601", "1"]),
    ("room + 20,000 2x2 patches", None, False, ["patches", "2", "2", "20000"]),
    ("room + 300 31x31 patches", None, False, ["patches", "31", "31", "300"]),
    ("  + 20,000 triangles on them", None, False, ["patches", "31", "31", "300", "20000"]),
    ("room + 30,000 3x3 patches + tris", None, False, ["patches", "3", "3", "30000", "20000"]),
]

def make(index, source, args):
    if args is None:
        return source
    path = os.path.join(files, "case%02d.bsp" % index)
    if args[0] == "patches":
        argv = [generator, "patches", path] + args[1:]
    else:
        argv = [generator, args[0], source, path] + args[1:]
    subprocess.run(argv, check=True)
    return path

def run_once(program, path, with_game, timeout):
    """One conversion under GNU time: (seconds, peak MB, exit status, MAP MB), or None when it
    ran past the timeout."""
    for name in os.listdir(out):
        if os.path.isfile(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    report = os.path.join(work, "time.txt")
    argv = ["/usr/bin/time", "-f", "%e %M", "-o", report, program, "-bsp2map", path]
    if with_game:
        argv += ["-game", game]
    try:
        p = subprocess.run(argv, cwd=out, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
                           preexec_fn=limit_memory)
    except subprocess.TimeoutExpired:
        return None
    with open(report) as f:
        seconds, kb = f.read().split()[-2:]
    maps = [n for n in os.listdir(out) if n.endswith(".map")]
    map_mb = os.path.getsize(os.path.join(out, maps[0])) / 1e6 if maps else 0.0
    return float(seconds), int(kb) / 1024.0, p.returncode, map_mb

def measure(program, path, with_game, timeout, runs):
    results = []
    for _ in range(runs):
        r = run_once(program, path, with_game, timeout)
        if r is None:
            return None
        results.append(r)
    return (statistics.median(r[0] for r in results), max(r[1] for r in results), results[0][2], results[0][3])

header = "%-38s %8s %9s %9s %-10s %8s" % ("file", "MB", "seconds", "peak MB", "result", "MAP MB")
if before:
    header += "   %9s %9s %-10s %8s" % ("before s", "peak MB", "result", "MAP MB")
print(header)
missed = skipped = 0
for index, (name, source, with_game, args) in enumerate(cases):
    if source is not None and not os.path.isfile(source):
        print("%-38s skipped: %s is absent" % (name, source))
        skipped += 1
        continue
    path = make(index, source, args)
    mb = os.path.getsize(path) / 1e6
    seconds, peak, status, map_mb = measure(native, path, with_game, 600, 3)
    result = "converted" if status == 0 else "refused %d" % status
    line = "%-38s %8.2f %9.2f %9.1f %-10s %8.1f" % (name, mb, seconds, peak, result, map_mb)
    if before:
        b = measure(before, path, with_game, 120, 1)
        if b is None:
            line += "   %9s" % "> 120"
        else:
            line += "   %9.2f %9.1f %-10s %8.1f" % (b[0], b[1], "converted" if b[2] == 0 else "failed %d" % b[2], b[3])
    if args is not None and mb < size_mb and (seconds > limit_seconds or peak > limit_mb):
        line += "   AIM MISSED"
        missed += 1
    print(line)
    sys.stdout.flush()
print("aim: every hostile file under %.0f MB done in <= %.0f s with <= %.0f MB: %s" %
      (size_mb, limit_seconds, limit_mb, "met" if missed == 0 else "missed by %d files" % missed) +
      (" (%d files skipped)" % skipped if skipped else ""))
PY
