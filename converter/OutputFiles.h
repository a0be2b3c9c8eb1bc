// Writing a conversion's files into the output folder: BASE.map and its companions (BASE.wad,
// model files under BASE/), all or none. Every file is first written under a temporary name of
// its own, created exclusively (never through a link or over a file that is already there),
// then renamed into place, the MAP file last; a failure removes whatever this run created.
// A folder BASE/ is the converter's only while it holds the marker file ModelFolderMarker; a
// folder of that name without it is never replaced or written into.
#pragma once

#include "converter/map/MapModel.h"

#include <string>
#include <vector>

// The file that marks a folder of model files as written by the converter.
extern const char* const ModelFolderMarker;

// Writes mapText (its pieces one after another) as folder/BASE.map and each companion (name
// relative to folder, '/' between parts, beginning with BASE: "BASE.wad" or "BASE/file") beside
// it; folder "" is the current one. Returns "" or what failed, in words, naming the file.
std::string WriteOutputFiles(const std::string& folder, const std::string& baseName,
                             const std::vector<std::string>& mapText, const std::vector<CompanionFile>& companions);

// Why baseName cannot name the output files ("" when it can): empty, or a name Windows keeps
// for a device (CON, NUL, COM1, ...), whatever follows it after a dot.
std::string OutputNameProblem(const std::string& baseName);
