// The textures a Quake or Half-Life BSP carries, written out as the WAD file an editor and a
// compiler read them from: WAD2 for Quake, WAD3 for Half-Life, one lump per texture holding it
// as the BSP stores it (Q1Texture::stored). A name a MAP reader would misread is written in the
// safe form the MAP uses (SafeTextureName), in the directory and in the texture's own header.
// Textures the file only names, or lost, are left out.
#pragma once

#include "converter/DecompileReport.h"
#include "converter/map/MapModel.h"
#include "converter/q1/Q1Bsp.h"

#include <string>

// Lump types of a WAD directory entry for a texture with its mip levels.
constexpr char Wad2MipTexType = 0x44;   // 'D'
constexpr char Wad3MipTexType = 0x43;

// The WAD file of the textures bsp carries; "" when it carries none. written, when given, is
// set to the number of textures in it (a name met twice is written once, the first).
std::string BuildQ1Wad(const Q1File& bsp, size_t* written = nullptr);

// When bsp carries textures: adds their WAD as the companion BASE.wad to map and puts
// "BASE.wad" first in the world's "wad" key (the file's own list after a ';'; the key is added
// last when the world has none), with a line for the console account. The world is
// map.entities[0]. Otherwise leaves map as it is.
void AddQ1Wad(const Q1File& bsp, const std::string& baseName, Map& map, DecompileReport& report);
