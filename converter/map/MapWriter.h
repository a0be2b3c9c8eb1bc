// Writes a Map as the text of a MAP file in the syntax the map names (map.syntax): entities
// with their keys, brushes side by side, patches as patchDef2.
#pragma once

#include "converter/map/MapModel.h"

#include <string>
#include <vector>

// The whole MAP text.
std::string WriteMap(const Map& map);
// The same text in pieces, in order, as it is made: written one after another they are the
// MAP file, without a copy of it all in memory.
std::vector<std::string> WriteMapPieces(const Map& map);
// The pieces one after another.
std::string JoinPieces(const std::vector<std::string>& pieces);

// A texture name is written unquoted, as one token. The readers of the MAP syntaxes differ in
// what ends or splits a token: "//" or "/*" anywhere starts a comment, a token "}" closes the
// brush, ( ) [ ] and a brace inside a name are taken for the side's punctuation, and a token
// starting with ; or # is a comment to some. A safe name has none of these, no byte at or below
// space, no '"' and no DEL, and is not empty; a leading '{' (Half-Life's and Quake's masked
// textures, "{grate") is kept.
bool IsSafeTextureName(const std::string& name);
// The name with each offending byte replaced by '_' (the second of "//" or "/*"); a safe name
// comes back as it is, an empty one as "_".
std::string SafeTextureName(const std::string& name);
// Gives every side and patch of the map a safe texture name; returns the account line naming
// the names changed ("" when none was).
std::string MakeTextureNamesSafe(Map& map);

// A number as the MAP file shows it: whole numbers without a fraction, others to 6 places.
std::string FormatNumber(double value);
void AppendNumber(std::string& out, double value);
