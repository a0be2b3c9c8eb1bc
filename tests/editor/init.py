# DarkRadiant's start-up script for the editor check (check.py puts it into a private copy of
# the program's scripts folder as init.py). It opens the one map the job file names, walks the
# scene and writes what it found as JSON: entities, brushes, patches, faces, the faces whose
# winding encloses nothing (fewer than three corners), and each model with the polygons it draws. Then it ends the program at once: the
# check reads the rest from the program's log, and each run has a HOME of its own.
import json
import os
import traceback


def Walk():
    import darkradiant

    class Counter(darkradiant.SceneNodeVisitor):
        def __init__(self):
            darkradiant.SceneNodeVisitor.__init__(self)
            self.counts = {"entities": 0, "brushes": 0, "patches": 0, "faces": 0, "emptyFaces": 0,
                           "emptyBrushes": 0, "emptyFaceList": [], "models": []}
            self.primitive = 0

        def pre(self, node):
            if node.isBrush():
                brush = node.getBrush()
                self.counts["brushes"] += 1
                empty = 0
                for i in range(brush.getNumFaces()):
                    self.counts["faces"] += 1
                    face = brush.getFace(i)
                    corners = len(face.getWinding())
                    if corners < 3:
                        empty += 1
                        if len(self.counts["emptyFaceList"]) < 20:
                            # Where it is: entity and primitive as the scene holds them, in the
                            # order of the file.
                            self.counts["emptyFaceList"].append(
                                "entity %d primitive %d face %d (%s, %d corners)" % (
                                    self.counts["entities"] - 1, self.primitive, i, face.getShader(), corners))
                self.primitive += 1
                self.counts["emptyFaces"] += empty
                if not brush.hasContributingFaces():
                    self.counts["emptyBrushes"] += 1
                return False
            if node.isPatch():
                self.counts["patches"] += 1
                self.primitive += 1
                return False
            if node.isModel():
                model = node.getModel()
                self.counts["models"].append([model.getModelPath(), model.getPolyCount()])
                return False
            if node.isEntity():
                self.counts["entities"] += 1
                self.primitive = 0
            return True

    counter = Counter()
    GlobalSceneGraph.root().traverse(counter)
    return counter.counts


def Run():
    with open(os.environ["TOLVANE_EDITOR_JOB"]) as f:
        job = json.load(f)
    result = {}
    try:
        GlobalCommandSystem.execute('OpenMap "%s"' % job["map"])
        result["mapName"] = GlobalMap.getMapName()
        result.update(Walk())
    except Exception:
        result["error"] = traceback.format_exc()
    # Written under another name first, so that the check never reads half a file.
    with open(job["result"] + ".part", "w") as f:
        json.dump(result, f)
    os.replace(job["result"] + ".part", job["result"])


# The program runs this file with locals apart from its globals; the functions find each other
# (and the modules) only as globals.
globals().update({"json": json, "os": os, "traceback": traceback, "Walk": Walk, "Run": Run})
try:
    Run()
finally:
    os._exit(0)
