// The entity text of a compiled map: a list of { "key" "value" ... } blocks, parsed into
// entities that keep their keys in the order the file gives them.
#pragma once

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
