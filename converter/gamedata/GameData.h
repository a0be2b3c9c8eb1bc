// The game data a map was made with, as the user has it: .pk3 archives and loose "textures/"
// and "scripts/" folders in a list of game folders. Gives the pixel size of a shader's texture
// from its script (q3map_textureSize, qer_editorimage, the first stage's image) or from the
// image named like the shader, reading only the archives' directories, the shader scripts and
// the images' first bytes.
#pragma once

#include "converter/gamedata/Pk3.h"
#include "converter/gamedata/ShaderScript.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// What a texture size lookup gave for one shader: as TextureSize returns and sets them.
struct FoundTextureSize {
    bool known = false;
    int width = 0, height = 0;
};

class GameData {
public:
    // Adds a folder searched after those added before: its loose files, then its .pk3 archives
    // (the alphabetically last first, as the game lets a later archive replace a file). The
    // folder is looked into, and its archives' directories read, at the first lookup.
    void AddFolder(const std::string& folder);
    // Adds an archive held in memory, searched after everything added before.
    void AddArchive(std::unique_ptr<Pk3Archive> archive);

    // The folders a map's data is looked for in: extraFolders first, then the BSP file's own
    // folder and each of its parents.
    static std::vector<std::string> FoldersForMap(const std::string& bspPath,
                                                  const std::vector<std::string>& extraFolders);

    size_t ArchiveCount();

    // The first maxBytes bytes of a game file ("textures/base/wall.tga"); false when absent.
    bool Read(const std::string& name, size_t maxBytes, std::string& out);

    // The names of the game files under prefix ("models/mapobjects/") whose names end in one of
    // suffixes (".md3"), lower-cased with '/' between folders, each once, sorted: archive members
    // and loose files below the game folders' "models" folders.
    std::vector<std::string> FileNames(const std::string& prefix, const std::vector<std::string>& suffixes);
    // The first maxBytes bytes of a game file, loose files of every subfolder included (Read
    // looks only into the loose "textures" and "scripts" folders); false when absent.
    bool ReadAny(const std::string& name, size_t maxBytes, std::string& out);

    // The pixel size of the shader's texture; false when none of the ways finds it.
    bool TextureSize(const std::string& shaderName, int& width, int& height);
    // The same for many shaders at once, looked up side by side.
    std::vector<FoundTextureSize> TextureSizes(const std::vector<std::string>& shaderNames);
    // What the shader's script has a compiler do with models and faces: for the shaders
    // TextureSizes was asked for, nothing before. Only reads what TextureSizes kept, so it may be
    // asked on other threads after it.
    ShaderModelHints ModelHints(const std::string& shaderName) const;

private:
    struct Source {
        std::string folder;                         // "" for an archive on its own
        std::unique_ptr<Pk3Archive> archive;        // null for the loose files of folder
        bool hasTextures = false, hasScripts = false; // whether folder has those subfolders
        bool hasModels = false;
        bool opened = true;                         // false: folder added, not yet looked into
    };

    // Looks into the folders added since the last lookup, in their places in the search order.
    void OpenFolders();
    void OpenFolder(const std::string& folder, std::vector<Source>& into);
    bool ReadOpened(const std::string& name, size_t maxBytes, std::string& out, bool anyFolder = false) const;
    // Image sizes found by base name (no extension); (0, 0): not found.
    using ImageCache = std::unordered_map<std::string, std::pair<int, int>>;

    // Reads the shader scripts' entries (only the wanted ones' when given) into a table.
    void LoadShaders(const std::unordered_set<std::string>* wanted, ShaderHintTable& into) const;
    // Lookups that only read (safe on several threads) unless given a cache to fill.
    bool ImageSize(const std::string& imageName, int& width, int& height, ImageCache* cache) const;
    bool ShaderTextureSize(const ShaderHintTable& table, const std::string& shaderName, int& width, int& height,
                           ImageCache* cache) const;

    std::vector<Source> sources_;
    bool unopened_ = false;
    bool shadersLoaded_ = false;
    ShaderHintTable hints_;
    ImageCache images_;
    std::unordered_map<std::string, ShaderModelHints> modelHints_;   // by GamePathKey of the shader
};
