// Writes a Map as the text of a MAP file in the classic brush format, with patches as patchDef2.
#pragma once

#include "converter/MapModel.h"

#include <string>

// The whole MAP text.
std::string WriteMap(const Map& map);

// A coordinate as the MAP file shows it: whole numbers without a fraction, others to 6 places.
std::string FormatNumber(double value);
