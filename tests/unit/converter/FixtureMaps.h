// The fixture maps the converter tests and the fuzzer's corpus are made of, built with
// BspBuilder.
#pragma once

#include "tests/unit/converter/BspBuilder.h"

#include <string>
#include <vector>

// A closed room of six boxes in worldspawn (model 0).
BspBuilder RoomFixture();

// A wedge: x >= 0, 0 <= y <= 32, z >= 0 and the slope x + z <= 64; whole-numbered corners.
std::vector<FixtureSide> WedgeSides(const std::string& shader);

// A six-sided prism standing on the floor whose corners lie off the whole numbers.
std::vector<FixtureSide> HexPrismSides(const std::string& shader);

// The room with a patch, and a func_door whose brush is model 1.
BspBuilder FullFixture();

// A brush entity with an origin holding a wedge with bevel sides and a patch.
BspBuilder OriginFixture();

// A box whose top and +x wall are drawn in one face surface and whose -x wall is drawn in
// two, with texture coordinates from classic alignments of "textures/a" (64 x 64 pixels).
BspBuilder DrawnFixture();
