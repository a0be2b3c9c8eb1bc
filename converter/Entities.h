// The entity text of a compiled map: a list of { "key" "value" ... } blocks, parsed into
// entities that keep their keys in the order the file gives them.
#pragma once

#include "converter/Geometry.h"

#include <string>
#include <utility>
#include <vector>

struct Entity {
    std::vector<std::pair<std::string, std::string>> keys;

    // The value of the first key of that name, or nullptr.
    const std::string* Find(const std::string& key) const;
    void Remove(const std::string& key);
};

// Parses the entity text; throws ConvertError ("the entity text ...") on malformed input.
std::vector<Entity> ParseEntities(const std::string& text);

// An "origin" value "x y z" read the way the games do: missing or unreadable numbers, and
// numbers beyond any map's reach, count as 0.
Vec3 ParseOrigin(const std::string& text);

// The model a brush entity's "model" value names: "*12" gives 12; anything else -1.
long ModelNumber(const std::string& value);
