// Writes a Map as the text of a MAP file in the syntax the map names (map.syntax): entities
// with their keys, brushes side by side, patches as patchDef2.
#pragma once

#include "converter/map/MapModel.h"

#include <string>

// The whole MAP text.
std::string WriteMap(const Map& map);

// A number as the MAP file shows it: whole numbers without a fraction, others to 6 places.
std::string FormatNumber(double value);
void AppendNumber(std::string& out, double value);
