// Model files of the game data as a map compiler reads them for misc_model entities: MD3 (its
// first frame), ASE (3D Studio's text export) and Wavefront OBJ, each turned into surfaces of
// triangles with their shader, positions, texture coordinates and normals. ModelLibrary is how
// the converter asks the game data for them; GameDataModels answers from a GameData.
#pragma once

#include "converter/Geometry.h"
#include "converter/gamedata/ShaderScript.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class GameData;

struct ModelSurface {
    std::string shader;             // as the file names it ("models/mapobjects/torch/torch.jpg")
    std::string otherShader;        // another name a compiler may take (an ASE material's bitmap)
    std::vector<Vec3> xyz;
    std::vector<Vec3> normals;      // one per vertex (zero where the file gives none)
    std::vector<double> st;         // two per vertex, as the compiler gives them to the map
    std::vector<uint32_t> triangles;    // three vertex numbers each
};

struct ModelMesh {
    std::vector<ModelSurface> surfaces;
};

// The shader a compiler gives a model surface's triangles in the map: lower-cased, '/' between
// folders, without the extension of its last part (an image's, or any other: a model may name
// "x.shaderMaterial", which the compiler draws as "x"), and for a path given from a game folder
// ("..\textures\x.tga", "C:/q3/baseq3/textures/x.tga") the part from "textures/" or "models/" on.
std::string ModelShaderKey(const std::string& name);

// Each reads a whole file; false with a message in error when the file is not of the format
// or is damaged (every count, offset and index is checked against the file).
bool ParseMd3(const std::string& bytes, ModelMesh& mesh, std::string& error);
bool ParseAse(const std::string& text, ModelMesh& mesh, std::string& error);
bool ParseObj(const std::string& text, ModelMesh& mesh, std::string& error);
// By the name's extension (.md3, .ase, .obj); false for any other.
bool ParseModel(const std::string& name, const std::string& bytes, ModelMesh& mesh, std::string& error);

// Whether bytes, read with letters lower-cased, hold one of words (lower-case): a model file
// names its shaders in plain text, so one that mentions none of a map's cannot carry them.
bool MentionsAny(const std::string& bytes, const std::vector<std::string>& words);

// The model files a converter may recognise in a map, by game path.
class ModelLibrary {
public:
    virtual ~ModelLibrary() = default;
    // The model files under prefix ("models/mapobjects/torch/"), lower-cased game paths, sorted.
    virtual std::vector<std::string> Names(const std::string& prefix) = 0;
    // The model file read and parsed; false when it is absent or cannot be read. Safe on several
    // threads at once once Names has been asked.
    virtual bool Load(const std::string& name, ModelMesh& mesh) = 0;
    // As Load, but false without parsing the file when it mentions none of words (see
    // MentionsAny; an ASE file by its material list alone); the shaders a caller wants, by the
    // last part of their names. With largest, also false, after reading no more than
    // largest + 1 bytes of it, when the file is larger.
    virtual bool LoadMentioning(const std::string& name, const std::vector<std::string>& /*words*/, ModelMesh& mesh,
                                size_t /*largest*/ = SIZE_MAX) {
        return Load(name, mesh);
    }
    // What the shader's script has a compiler do with models and faces; nothing where nothing
    // tells.
    virtual ShaderModelHints ModelHints(const std::string& /*shader*/) { return {}; }
};

// A ModelLibrary over a GameData. before, when given, is called before the game data is first
// used (to wait for another user of it to finish).
class GameDataModels : public ModelLibrary {
public:
    explicit GameDataModels(GameData& gameData, std::function<void()> before = {})
        : gameData_(gameData), before_(std::move(before)) {}
    std::vector<std::string> Names(const std::string& prefix) override;
    bool Load(const std::string& name, ModelMesh& mesh) override;
    bool LoadMentioning(const std::string& name, const std::vector<std::string>& words, ModelMesh& mesh,
                        size_t largest = SIZE_MAX) override;
    ShaderModelHints ModelHints(const std::string& shader) override;

private:
    void Before();
    GameData& gameData_;
    std::function<void()> before_;
};
