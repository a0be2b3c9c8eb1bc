// What a reader tells the command line about one conversion, for the console account.
#pragma once

#include <string>
#include <vector>

struct DecompileReport {
    std::string format;             // "IBSP version 46", "BSP version 29 (Quake)"
    size_t brushes = 0;             // brushes written
    size_t patches = 0;
    size_t droppedSides = 0;        // bevel and other sides that bound no face of their own
    std::vector<std::string> emptyBrushes;   // "model 0 brush 17": nothing left to write
    std::vector<std::string> notes;          // more lines of the account, each complete
};
