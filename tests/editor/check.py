#!/usr/bin/env python3
# The editor check: converts compiled maps with the native winmap and loads each result in
# DarkRadiant, a level editor mappers use for this format, headless (its own Xvfb, software GL).
# A map fails on any parse error the editor logs, any plane it discards as a duplicate of
# another on the same brush, any face whose winding encloses nothing, and any difference between
# the brushes, patches, faces and models it holds and those the MAP file has, any model it draws
# nothing of (but a file of the game data its reader refuses, which is named) and any model file
# written beside a map whose triangles it draws otherwise: the game data and the converted maps'
# model files are in its game folder (engine/base). Prints one line per map.
# Small planted maps go first, one clean and one with each fault: the check fails unless it
# passes the clean ones and finds each fault, so that a change in how the editor reports them
# cannot turn it into a check that passes everything.
#   check.py --winmap WINMAP --bsp-folder DIR --work DIR [--game DIR] [--timeout SECONDS] MAP...
#
# How the editor is driven: a private copy of its program file beside links to its libraries and
# data, with a scripts folder of our own whose init.py (tests/editor/init.py) opens the map named
# in a job file, walks the scene and writes the counts. Each map gets a fresh HOME (a leftover
# pid file there would open a dialog), a settings file that skips the first-start dialog, and
# the information file beside the map whose absence would open another. A parse error opens a
# modal dialog, so the check watches the log and ends the program as soon as one is logged.
# An editor that cannot start (a module it needs missing) logs why and then hangs: the check
# starts it once before any map, watches its log and output for that, and stops at the first
# such line, quoting it. Only maps that were loaded and judged count as clean.
import argparse
import glob
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time
import zipfile

PROGRAM = "/usr/bin/darkradiant"
DATA = "/usr/share/darkradiant"

USER_XML = """<?xml version="1.0" encoding="utf-8"?>
<user>
  <game>
    <type value="Quake 3"/>
  </game>
  <paths>
    <enginePath value="%s/"/>
  </paths>
</user>
"""
INFO_FILE = "DarkRadiant Map Information File Version 2\n{\n}\n"

# What the editor's log says, by what it means.
PARSE_ERRORS = ("Failure reading map file", "Failed parsing", "parse exception")
DUPLICATE_PLANE = "already defined on this brush, discarding"
# What it says when it cannot start; it then hangs with its process alive.
STARTUP_FAILURES = ("Exception initialising modules", "Unhandled Exception")
# Seconds the editor may take to start and load the first (tiny) map.
STARTUP_TIMEOUT = 60


def Fail(message):
    print("editor check: " + message, flush=True)
    sys.exit(1)


def PrivateProgram(work, initScript, withoutPlugins=False):
    """Lays out bin/, lib/<arch>/darkradiant and share/darkradiant as the program expects them
    next to itself, the scripts folder being ours; returns the program's path. withoutPlugins
    leaves the plugins folder out, as on a machine without darkradiant-plugins-darkmod: the
    editor then fails to start (the planted start-up failure)."""
    modules = glob.glob("/usr/lib/*/darkradiant/modules")
    if not os.path.isfile(PROGRAM) or not modules or not os.path.isdir(DATA):
        Fail("DarkRadiant is not installed (tools/setup.sh installs the darkradiant package)")
    libraries = os.path.dirname(modules[0])
    tree = os.path.join(work, "darkradiant")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "bin"))
    # The program finds its libraries and data from its own path, which must be a real file.
    shutil.copy2(PROGRAM, os.path.join(tree, "bin", "darkradiant"))
    arch = os.path.basename(os.path.dirname(libraries))
    os.makedirs(os.path.join(tree, "lib", arch))
    if withoutPlugins:
        own = os.path.join(tree, "lib", arch, "darkradiant")
        os.makedirs(own)
        for name in os.listdir(libraries):
            if name != "plugins":
                os.symlink(os.path.join(libraries, name), os.path.join(own, name))
    else:
        os.symlink(libraries, os.path.join(tree, "lib", arch, "darkradiant"))
    data = os.path.join(tree, "share", "darkradiant")
    os.makedirs(os.path.join(data, "scripts"))
    for name in os.listdir(DATA):
        if name != "scripts":
            os.symlink(os.path.join(DATA, name), os.path.join(data, name))
    shutil.copy2(initScript, os.path.join(data, "scripts", "init.py"))
    return os.path.join(tree, "bin", "darkradiant")


def PrepareGameFolder(work, game, converted):
    """The editor's game folder, engine/base (its Quake 3 game reads that folder, and zip
    archives named .pk4): the game data's .pk3 archives linked in under that extension and its
    folders as they are, and the converted maps' folder as its maps/, where the model files
    written beside a map are found by the paths its misc_model entities give (maps/BASE/...)."""
    base = os.path.join(work, "engine", "base")
    os.makedirs(base, exist_ok=True)
    if game:
        game = os.path.abspath(game)
        for name in sorted(os.listdir(game)):
            if name.lower() == "maps":
                continue
            link = name[:-4] + ".pk4" if name.lower().endswith(".pk3") else name
            os.symlink(os.path.join(game, name), os.path.join(base, link))
    os.symlink(converted, os.path.join(base, "maps"))


def GameFiles(game):
    """The lower-cased paths of every file the game data holds, in its archives or loose."""
    files = set()
    if not game:
        return files
    game = os.path.abspath(game)
    for root, folders, names in os.walk(game):
        for name in names:
            path = os.path.join(root, name)
            files.add(os.path.relpath(path, game).replace(os.sep, "/").lower())
            if name.lower().endswith(".pk3"):
                try:
                    with zipfile.ZipFile(path) as archive:
                        files.update(member.lower() for member in archive.namelist())
                except zipfile.BadZipFile:
                    pass
    return files


def Stop(process):
    """Ends a process started in a session of its own, and everything in that session."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()


def StartXvfb(work):
    """Starts Xvfb on a display number it picks itself; returns (process, display)."""
    readEnd, writeEnd = os.pipe()
    log = open(os.path.join(work, "xvfb.log"), "w")
    process = subprocess.Popen(["Xvfb", "-displayfd", str(writeEnd), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp"], pass_fds=(writeEnd,), stdin=subprocess.DEVNULL,
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    os.close(writeEnd)
    number = b""
    deadline = time.time() + 30
    while not number.endswith(b"\n") and time.time() < deadline:
        ready, _, _ = select.select([readEnd], [], [], 0.5)
        if ready:
            chunk = os.read(readEnd, 16)
            if not chunk:
                break
            number += chunk
    os.close(readEnd)
    if not number.strip().isdigit():
        Stop(process)
        Fail("Xvfb did not start (see %s)" % os.path.join(work, "xvfb.log"))
    return process, ":" + number.strip().decode()


def CountWritten(path):
    """Brushes, patches, brush sides and models (entities naming a model file) of a MAP file as
    the converter writes it: one side or key per line, in either side syntax (classic sides or
    brushDef blocks)."""
    brushes = patches = sides = models = 0
    depth = 0
    kind = None
    with open(path, errors="replace") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("//"):
                continue
            if line == "{":
                depth += 1
                if depth == 2:
                    kind = "new"
                continue
            if line == "}":
                depth -= 1
                continue
            if depth == 1 and line.startswith('"model" "') and not line.startswith('"model" "*'):
                models += 1
            if depth == 2 and kind == "new":
                if line.startswith("patchDef"):
                    patches += 1
                    kind = "patch"
                elif line.startswith("brushDef"):
                    brushes += 1
                    kind = "brushDef"
                elif line.startswith("("):
                    brushes += 1
                    sides += 1
                    kind = "brush"
            elif line.startswith("(") and ((kind == "brush" and depth == 2) or (kind == "brushDef" and depth == 3)):
                sides += 1
    return {"brushes": brushes, "patches": patches, "faces": sides, "models": models}


def StartupFailure(home):
    """The first line of the editor's log or output saying it could not start, or None."""
    files = glob.glob(os.path.join(home, ".cache", "darkradiant", "*.log")) + [os.path.join(home, "output.txt")]
    for path in files:
        try:
            with open(path, errors="replace") as f:
                for line in f:
                    if any(p in line for p in STARTUP_FAILURES):
                        return line.strip()
        except OSError:
            pass
    return None


def ReadLog(home, mapPath):
    """The editor's log lines from the loading of this map on."""
    logs = glob.glob(os.path.join(home, ".cache", "darkradiant", "*.log"))
    if not logs:
        return []
    with open(logs[0], errors="replace") as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if "Loading map from " + mapPath in line:
            return lines[i:]
    return []


def LoadInEditor(program, display, work, mapPath, timeout):
    """Opens the map in a fresh editor; returns (scene counts or None, log lines, problem)."""
    name = os.path.splitext(os.path.basename(mapPath))[0]
    home = os.path.join(work, "home-" + name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.join(home, ".config", "darkradiant", "3.7"))
    engine = os.path.join(work, "engine")
    os.makedirs(engine, exist_ok=True)
    with open(os.path.join(home, ".config", "darkradiant", "3.7", "user.xml"), "w") as f:
        f.write(USER_XML % engine)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    result = os.path.join(home, "result.json")
    job = os.path.join(home, "job.json")
    with open(job, "w") as f:
        json.dump({"map": mapPath, "result": result}, f)
    # Without XDG_ variables the editor keeps its settings in HOME/.config/darkradiant and its
    # log in HOME/.cache/darkradiant.
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update({"DISPLAY": display, "HOME": home, "XDG_RUNTIME_DIR": runtime, "LIBGL_ALWAYS_SOFTWARE": "1",
                "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "TOLVANE_EDITOR_JOB": job})
    output = open(os.path.join(home, "output.txt"), "w")
    process = subprocess.Popen([program], cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=output,
                               stderr=subprocess.STDOUT, start_new_session=True)
    problem = None
    deadline = time.time() + timeout
    try:
        while True:
            if os.path.exists(result):
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    pass
                break
            failure = StartupFailure(home)
            if failure:
                problem = "DarkRadiant could not start: " + failure
                break
            if process.poll() is not None:
                problem = "DarkRadiant ended (exit %d) before reporting (see %s)" % (process.returncode, home)
                break
            # A parse error opens a dialog that waits for a click: no use waiting for it.
            if any(p in line for line in ReadLog(home, mapPath) for p in PARSE_ERRORS):
                break
            if time.time() > deadline:
                problem = "DarkRadiant did not finish loading in %d s (see %s)" % (timeout, home)
                break
            time.sleep(0.2)
    finally:
        Stop(process)
        output.close()
    counts = None
    if os.path.exists(result):
        with open(result) as f:
            counts = json.load(f)
        if "error" in counts:
            problem = "the editor's script failed: " + counts["error"]
    return counts, ReadLog(home, mapPath), problem


def ObjTriangles(path):
    """The triangles an OBJ file's faces make (a face of n corners is n - 2), or None when the
    file is not there."""
    try:
        with open(path, errors="replace") as f:
            return sum(len(line.split()) - 3 for line in f if line.startswith("f "))
    except OSError:
        return None


def Judge(program, display, work, mapPath, timeout, gameFiles=frozenset(), bspPath=None):
    """Loads one MAP file; returns (line of figures, problems). A model the editor draws no
    polygon of is a problem, unless it is a file of the game data (gameFiles) the editor cannot
    read, or one the game data lacks that the compiled map's own entities name (in the BSP file
    at bspPath), which the figures name; one written beside the map (maps/...) must draw the
    triangles its file has."""
    with open(os.path.splitext(mapPath)[0] + ".darkradiant", "w") as f:
        f.write(INFO_FILE)
    written = CountWritten(mapPath)
    start = time.time()
    counts, log, problem = LoadInEditor(program, display, work, mapPath, timeout)
    seconds = time.time() - start
    parseErrors = [line for line in log if any(p in line for p in PARSE_ERRORS)]
    duplicates = [line for line in log if DUPLICATE_PLANE in line]
    counts = counts or {}
    models = counts.get("models", [])
    undrawn = set(path for path, polygons in models if polygons == 0)
    unreadable = sorted(m for m in undrawn if not m.lower().startswith("maps/") and m.lower() in gameFiles)
    compiled = b""
    if bspPath:
        with open(bspPath, "rb") as f:
            compiled = f.read()
    lacking = sorted(m for m in undrawn - set(unreadable)
                     if not m.lower().startswith("maps/") and ('"model" "%s"' % m).encode() in compiled)
    unloaded = sorted(undrawn - set(unreadable) - set(lacking))
    gameFolder = os.path.join(work, "engine", "base")
    mismatched = sorted(set("%s (%d of %s)" % (path, polygons, ObjTriangles(os.path.join(gameFolder, path)))
                            for path, polygons in models
                            if polygons > 0 and path.lower().startswith("maps/") and path.lower().endswith(".obj") and
                            ObjTriangles(os.path.join(gameFolder, path)) != polygons))
    got = {k: counts.get(k, -1) for k in ("brushes", "patches", "faces", "emptyFaces", "emptyBrushes")}
    figures = "%-10s | %7d %7d | %7d %7d | %6d %6d | %5d %5d %5d | %6d %6d | %5.1f" % (
        os.path.splitext(os.path.basename(mapPath))[0], written["brushes"], got["brushes"], written["patches"],
        got["patches"], written["faces"], got["faces"], len(parseErrors), len(duplicates), got["emptyFaces"],
        len(models), len(unloaded), seconds)
    if unreadable:
        figures += " (the editor cannot read the game's %s)" % ", ".join(unreadable)
    if lacking:
        figures += " (the game data lacks %s, which the compiled map names)" % ", ".join(lacking)
    problems = [problem] if problem else []
    if parseErrors:
        problems.append("parse errors: " + " | ".join(line.strip() for line in parseErrors[:4]))
    if duplicates:
        problems.append("%d planes discarded as duplicates, first: %s" % (len(duplicates), duplicates[0].strip()))
    if unloaded:
        problems.append("%d models the editor draws nothing of: %s" % (len(unloaded), ", ".join(unloaded[:4])))
    if mismatched:
        problems.append("%d model files the editor draws other triangles of: %s" % (
            len(mismatched), ", ".join(mismatched[:4])))
    if counts:
        if got["emptyFaces"] or got["emptyBrushes"]:
            problems.append("%d faces and %d brushes enclose nothing: %s" % (
                got["emptyFaces"], got["emptyBrushes"], "; ".join(counts.get("emptyFaceList", []))))
        if len(models) != written["models"]:
            problems.append("the editor holds %d models, the file has %d" % (len(models), written["models"]))
        for k in ("brushes", "patches", "faces"):
            if got[k] != written[k]:
                problems.append("the editor holds %d %s, the file has %d" % (got[k], k, written[k]))
    return figures, problems


def BoxSides(size):
    """The six sides of a cube from 0 to size, as side lines: three points whose plane
    (p0 - p1) x (p2 - p1) faces out of the brush."""
    lines = []
    axes = [(1, 0, 0), (0, 1, 0), (0, 0, 1)]
    for k in range(3):
        u, v = axes[(k + 1) % 3], axes[(k + 2) % 3]
        for outward in (True, False):
            q = [0, 0, 0]
            q[k] = size if outward else 0
            a, c = (u, v) if outward else (v, u)
            p0 = [q[i] + size * a[i] for i in range(3)]
            p2 = [q[i] + size * c[i] for i in range(3)]
            lines.append("( %d %d %d ) ( %d %d %d ) ( %d %d %d ) test/box 0 0 0 0.5 0.5 0 0 0" % tuple(p0 + q + p2))
    return lines


PLANTED_OBJ = """v 0 0 0
v 16 0 0
v 0 16 0
v 0 0 16
vt 0 0
vt 1 0
vt 0 1
g surface_1
usemtl test/box
f 1/1 3/3 2/2
f 1/1 2/2 4/3
f 1/1 4/3 3/3
f 2/2 3/3 4/3
"""


def PlantedMaps(folder, converted):
    """Small MAP files with one fault each, and one without: (path, whether it is clean). The
    model ones place a model file written into converted/planted/ (the game folder's maps/),
    or one that is not there."""
    box = BoxSides(64)
    variants = {
        "clean": (box, True),
        # The +z side once more.
        "duplicate": (box + [box[4]], False),
        # A slanted side beyond the box (x + z <= 200): it cuts nothing and bounds no face. (One
        # parallel to another side would count as a duplicate: the editor compares normals.)
        "noface": (box + ["( 200 0 0 ) ( 0 0 200 ) ( 0 64 200 ) test/box 0 0 0 0.5 0.5 0 0 0"], False),
        # A point whose closing parenthesis is missing.
        "unparsable": (box[:5] + [box[5].replace(" ) test/box", " test/box")], False),
    }
    os.makedirs(os.path.join(converted, "planted"), exist_ok=True)
    with open(os.path.join(converted, "planted", "box.obj"), "w") as f:
        f.write(PLANTED_OBJ)
    models = {
        "model": ("maps/planted/box.obj", True),
        "model_missing": ("maps/planted/none.obj", False),
    }
    planted = []
    for name, (sides, clean) in sorted(variants.items()):
        path = os.path.join(folder, "planted_" + name + ".map")
        with open(path, "w") as f:
            f.write('{\n"classname" "worldspawn"\n{\n' + "\n".join(sides) + "\n}\n}\n")
        planted.append((path, clean))
    for name, (model, clean) in sorted(models.items()):
        path = os.path.join(folder, "planted_" + name + ".map")
        with open(path, "w") as f:
            f.write('{\n"classname" "worldspawn"\n{\n' + "\n".join(box) + '\n}\n}\n{\n"classname" "misc_model"\n'
                    '"origin" "32 32 96"\n"model" "%s"\n}\n' % model)
        planted.append((path, clean))
    # The same box in brush primitives syntax, which the converter may write too.
    path = os.path.join(folder, "planted_brushdef.map")
    primitives = [line.replace(" test/box 0 0 0 0.5 0.5 0 0 0", " ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) test/box 0 0 0")
                  for line in box]
    with open(path, "w") as f:
        f.write('{\n"classname" "worldspawn"\n{\nbrushDef\n{\n' + "\n".join(primitives) + "\n}\n}\n}\n")
    planted.append((path, True))
    return planted


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--winmap", required=True)
    parser.add_argument("--bsp-folder", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--game", help="game data folder handed to the converter, so textures come aligned")
    parser.add_argument("--timeout", type=int, default=180, help="seconds one map may take")
    parser.add_argument("--total-timeout", type=int, default=900, help="seconds the whole check may take")
    parser.add_argument("--plant-startup-failure", action="store_true",
                        help="start the editor without its plugins, which it cannot start without")
    parser.add_argument("maps", nargs="+")
    args = parser.parse_args()
    # Stopped from outside (a test runner's time-out), it still stops what it started.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit("editor check: stopped"))

    deadline = time.time() + args.total_timeout

    def TimeLeft():
        """Seconds the next map may take: its own bound, within what is left of the whole."""
        left = int(deadline - time.time())
        if left <= 0:
            raise TimeoutError()
        return min(args.timeout, left)

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    converted = os.path.join(work, "maps")
    os.makedirs(converted)
    PrepareGameFolder(work, args.game, converted)
    gameFiles = GameFiles(args.game)
    program = PrivateProgram(work, os.path.join(os.path.dirname(os.path.abspath(__file__)), "init.py"),
                             args.plant_startup_failure)
    xvfb, display = StartXvfb(work)
    failures = []
    judged = set()  # maps loaded in the editor and judged, clean or not
    try:
        planted = os.path.join(work, "planted")
        os.makedirs(planted)
        plantedMaps = PlantedMaps(planted, converted)
        # The editor's start, on the clean box: if it cannot start, no map can be judged.
        startupMap = next(path for path, clean in plantedMaps if clean)
        started = time.time()
        figures, problems = Judge(program, display, work, startupMap, min(STARTUP_TIMEOUT, TimeLeft()))
        if problems:
            print("editor check: the editor did not start and load a one-brush map in %.0f s: %s" % (
                time.time() - started, "; ".join(problems)), flush=True)
            for name in args.maps:
                print("FAIL %s: not loaded, the editor did not start" % name)
            print("editor check: 0 of %d maps loaded and judged" % len(args.maps))
            sys.exit(1)
        print("editor started and loaded a one-brush map in %.1f s" % (time.time() - started), flush=True)
        for path, clean in plantedMaps:
            figures, problems = Judge(program, display, work, path, TimeLeft())
            name = os.path.basename(path)
            if clean and problems:
                failures.append("%s: the check finds fault with a clean map: %s" % (name, "; ".join(problems)))
            elif not clean and not problems:
                failures.append("%s: the check misses the planted fault" % name)
            print("planted %-22s %s" % (name, "; ".join(problems) if problems else "clean"), flush=True)
        header = "%-10s | %7s %7s | %7s %7s | %6s %6s | %5s %5s %5s | %6s %6s | %5s" % (
            "map", "brushes", "counted", "patches", "counted", "faces", "count", "parse", "dup", "empty", "models",
            "failed", "s")
        print(header)
        print("-" * len(header), flush=True)
        for name in args.maps:
            bsp = os.path.join(os.path.abspath(args.bsp_folder), name + ".bsp")
            command = [os.path.abspath(args.winmap), "-bsp2map", bsp]
            if args.game:
                command += ["-game", os.path.abspath(args.game)]
            p = subprocess.run(command, cwd=converted,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if p.returncode != 0:
                failures.append("%s: conversion failed: %s" % (name, p.stderr.decode(errors="replace").strip()))
                continue
            figures, problems = Judge(program, display, work, os.path.join(converted, name + ".map"), TimeLeft(),
                                      gameFiles, bsp)
            print(figures, flush=True)
            failures += ["%s: %s" % (name, text) for text in problems]
            judged.add(name)
    except TimeoutError:
        failures.append("all: the check took longer than %d s" % args.total_timeout)
    finally:
        Stop(xvfb)
    for name in args.maps:
        if name not in judged and not any(text.startswith(name + ":") for text in failures):
            failures.append("%s: not loaded (the check ran out of time before it)" % name)
    clean = [name for name in args.maps
             if name in judged and not any(text.startswith(name + ":") for text in failures)]
    print("editor check: %d of %d maps loaded and judged clean (%d judged)" % (len(clean), len(args.maps), len(judged)))
    for text in failures:
        print("FAIL " + text)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
