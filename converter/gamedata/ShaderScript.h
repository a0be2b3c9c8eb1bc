// Shader scripts (scripts/*.shader): for each shader, what tells the size of its texture:
// q3map_textureSize, qer_editorimage and the image of its first stage; and what it has a
// compiler do with models and faces (see ShaderModelHints). Tolerant: a malformed script gives
// what could be read before the damage, never an error.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What a shader has a compiler do with models and with the faces drawn with it.
struct ShaderModelHints {
    std::vector<std::string> surfaceModels;     // q3map_surfaceModel: models spread over its surfaces, by GamePathKey
    bool clipModel = false;                     // q3map_clipModel: models drawn with it get collision brushes
    bool nonPlanar = false;                     // q3map_nonPlanar: faces joined and cut anew across their planes
    bool polygonOffset = false;                 // polygonOffset: drawn over the faces it lies on (a decal)
};

struct ShaderSizeHints {
    int textureWidth = 0, textureHeight = 0;    // q3map_textureSize, 0 when absent
    std::string editorImage;                    // qer_editorimage, "" when absent
    std::string firstStageImage;                // the first stage's map/clampMap/animMap image
    ShaderModelHints models;
};

using ShaderHintTable = std::unordered_map<std::string, ShaderSizeHints>;

// Adds the shaders of one script to hints (keys: GamePathKey of the shader name); a shader
// already there is kept, so the script read first wins. With wanted, only the shaders it
// names (by GamePathKey) are read; the others are stepped over.
void ParseShaderScript(const std::string& text, ShaderHintTable& hints,
                       const std::unordered_set<std::string>* wanted = nullptr);
