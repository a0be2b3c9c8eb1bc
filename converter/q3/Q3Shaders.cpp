// Shader names as MAP texture names, and their numbering (see Q3Shaders.h).
#include "converter/q3/Q3Shaders.h"

std::string TextureName(const std::string& shaderName) {
    std::string name = shaderName;
    const std::string prefix = "textures/";
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size())
        name.erase(0, prefix.size());
    if (name.empty())
        return BspCompilerShader;
    // A name is one token in the MAP file.
    for (char& c : name) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == 127)
            c = '_';
    }
    return name;
}

TextureNumbers NumberTextures(const BspFile& bsp) {
    TextureNumbers numbers;
    numbers.ofShader.reserve(bsp.shaders.size());
    for (const BspShader& shader : bsp.shaders) {
        std::string name = TextureName(shader.name);
        auto known = numbers.ofName.find(name);
        if (known == numbers.ofName.end())
            known = numbers.ofName.emplace(std::move(name), int(numbers.ofName.size())).first;
        numbers.ofShader.push_back(known->second);
    }
    return numbers;
}
