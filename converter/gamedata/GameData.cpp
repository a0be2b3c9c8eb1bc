// Game data lookup (see GameData.h).
#include "converter/gamedata/GameData.h"

#include "converter/Parallel.h"
#include "converter/gamedata/ImageHeader.h"
#include "converter/gamedata/Paths.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

namespace {

// No shader script of a real game comes near this; a larger one is not read.
constexpr size_t MaxScriptSize = 16u << 20;
// Where a JPEG's frame header must lie at the latest (past any thumbnails and profiles).
constexpr size_t MaxJpegHead = 1u << 20;

bool HasSuffix(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name without its extension, if it has one after the last '/'.
std::string WithoutExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return name.substr(0, dot);
    return name;
}

bool ReadLoose(const std::string& path, size_t maxBytes, std::string& out) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, std::fclose);
    char buffer[16384];
    while (out.size() < maxBytes) {
        size_t n = std::fread(buffer, 1, std::min(sizeof buffer, maxBytes - out.size()), f);
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    return !std::ferror(f);
}

} // namespace

std::vector<std::string> GameData::FoldersForMap(const std::string& bspPath, const std::vector<std::string>& extraFolders) {
    std::vector<std::string> folders = extraFolders;
    std::string absolute;
    std::string folder = ParentPath(AbsolutePath(bspPath, absolute) ? absolute : bspPath);
    for (int depth = 0; depth < 64 && !folder.empty(); depth++) {
        folders.push_back(folder);
        std::string parent = ParentPath(folder);
        if (parent == folder)
            break;
        folder = parent;
    }
    return folders;
}

void GameData::AddFolder(const std::string& folder) {
    Source pending;
    pending.folder = folder;
    pending.opened = false;
    sources_.push_back(std::move(pending));
    unopened_ = true;
}

void GameData::OpenFolders() {
    if (!unopened_)
        return;
    unopened_ = false;
    std::vector<Source> sources;
    for (Source& source : sources_) {
        if (source.opened)
            sources.push_back(std::move(source));
        else
            OpenFolder(source.folder, sources);
    }
    sources_ = std::move(sources);
}

void GameData::OpenFolder(const std::string& folder, std::vector<Source>& into) {
    if (!IsFolder(folder))
        return;
    // A subfolder is asked about only where the folder's listing has an entry of its name in
    // some case (or the folder cannot be listed): each question costs a call into the system,
    // a few hundred microseconds under Wine, and a map's folder and each of its parents are
    // looked into.
    const std::vector<std::string> entries = FolderNames(folder);
    auto hasFolder = [&](const char* name) {
        bool listed = entries.empty();
        for (size_t i = 0; i < entries.size() && !listed; i++)
            listed = GamePathKey(entries[i]) == name;
        return listed && IsFolder(JoinPath(folder, name));
    };
    Source loose;
    loose.folder = folder;
    loose.hasTextures = hasFolder("textures");
    loose.hasScripts = hasFolder("scripts");
    loose.hasModels = hasFolder("models");
    if (loose.hasTextures || loose.hasScripts || loose.hasModels)
        into.push_back(std::move(loose));
    std::vector<std::string> archives;
    for (const std::string& name : entries) {
        if (HasSuffix(GamePathKey(name), ".pk3") && IsRegularFile(JoinPath(folder, name)))
            archives.push_back(name);
    }
    std::sort(archives.begin(), archives.end(), [](const std::string& a, const std::string& b) {
        return GamePathKey(a) > GamePathKey(b);
    });
    // The archives' directories are read side by side, then taken in order.
    std::vector<Source> opened(archives.size());
    ParallelFor(opened.size(), [&](size_t i) {
        auto archive = std::make_unique<Pk3Archive>();
        if (archive->Open(JoinPath(folder, archives[i])))
            opened[i].archive = std::move(archive);
    }, 1);
    for (Source& source : opened) {
        if (source.archive)
            into.push_back(std::move(source));
    }
}

void GameData::AddArchive(std::unique_ptr<Pk3Archive> archive) {
    Source source;
    source.archive = std::move(archive);
    sources_.push_back(std::move(source));
}

size_t GameData::ArchiveCount() {
    OpenFolders();
    size_t n = 0;
    for (const Source& s : sources_)
        n += s.archive ? 1 : 0;
    return n;
}

bool GameData::Read(const std::string& name, size_t maxBytes, std::string& out) {
    OpenFolders();
    return ReadOpened(name, maxBytes, out);
}

bool GameData::ReadOpened(const std::string& name, size_t maxBytes, std::string& out, bool anyFolder) const {
    // A name the map or a script gives could lead out of the game folders ("textures/../../x",
    // "/etc/x", "C:x"): it is not looked up, anywhere.
    if (!IsGamePathInside(name))
        return false;
    std::string key = GamePathKey(name);
    for (const Source& source : sources_) {
        if (source.archive) {
            if (source.archive->Has(key))
                return source.archive->Read(key, maxBytes, out);
        } else {
            // Only the two folders the lookup needs are read loose, where the folder has them.
            bool texture = key.compare(0, 9, "textures/") == 0, script = key.compare(0, 8, "scripts/") == 0;
            if (!anyFolder && !(texture && source.hasTextures) && !(script && source.hasScripts))
                continue;
            for (const std::string& candidate : {name, key}) {
                std::string path = JoinPath(source.folder, candidate);
                if (IsRegularFile(path))
                    return ReadLoose(path, maxBytes, out);
            }
        }
    }
    return false;
}

namespace {

// Adds the names of the regular files below folder (game path prefix given) that end in one of
// suffixes, at most maxNames of them and maxDepth folders deep.
void CollectLoose(const std::string& folder, const std::string& gamePath, const std::vector<std::string>& suffixes,
                  int maxDepth, size_t maxNames, std::set<std::string>& names) {
    for (const std::string& entry : FolderNames(folder)) {
        if (names.size() >= maxNames)
            return;
        std::string path = JoinPath(folder, entry);
        std::string name = gamePath + GamePathKey(entry);
        if (IsFolder(path)) {
            if (maxDepth > 0)
                CollectLoose(path, name + "/", suffixes, maxDepth - 1, maxNames, names);
            continue;
        }
        for (const std::string& suffix : suffixes) {
            if (HasSuffix(name, suffix) && IsRegularFile(path)) {
                names.insert(name);
                break;
            }
        }
    }
}

// How deep and how many loose model files are listed: far beyond a game's own.
constexpr int MaxLooseDepth = 12;
constexpr size_t MaxLooseNames = 100000;

} // namespace

std::vector<std::string> GameData::FileNames(const std::string& prefix, const std::vector<std::string>& suffixes) {
    OpenFolders();
    std::string key = GamePathKey(prefix);
    std::set<std::string> names;
    for (const Source& source : sources_) {
        if (source.archive) {
            for (const std::string& name : source.archive->Names(key)) {
                for (const std::string& suffix : suffixes) {
                    if (HasSuffix(name, suffix)) {
                        names.insert(name);
                        break;
                    }
                }
            }
        } else if (source.hasModels && key.compare(0, 7, "models/") == 0) {
            // Loose files are listed from the prefix's folder down.
            std::string folder = source.folder;
            std::string gamePath;
            size_t start = 0;
            while (start < key.size()) {
                size_t slash = key.find('/', start);
                if (slash == std::string::npos)
                    break;
                gamePath += key.substr(start, slash + 1 - start);
                folder = JoinPath(folder, key.substr(start, slash - start));
                start = slash + 1;
            }
            if (IsFolder(folder)) {
                std::set<std::string> found;
                CollectLoose(folder, gamePath, suffixes, MaxLooseDepth, MaxLooseNames, found);
                for (const std::string& name : found) {
                    if (name.compare(0, key.size(), key) == 0)
                        names.insert(name);
                }
            }
        }
    }
    return std::vector<std::string>(names.begin(), names.end());
}

bool GameData::ReadAny(const std::string& name, size_t maxBytes, std::string& out) {
    OpenFolders();
    return ReadOpened(name, maxBytes, out, true);
}

void GameData::LoadShaders(const std::unordered_set<std::string>* wanted, ShaderHintTable& into) const {
    std::vector<std::string> scripts;
    std::set<std::string> seen;
    for (const Source& source : sources_) {
        if (source.archive) {
            for (const std::string& name : source.archive->Names("scripts/")) {
                if (HasSuffix(name, ".shader") && seen.insert(name).second)
                    scripts.push_back(name);
            }
        } else {
            std::string folder = JoinPath(source.folder, "scripts");
            if (!IsFolder(folder))
                continue;
            std::vector<std::string> names;
            for (const std::string& entry : FolderNames(folder)) {
                std::string name = "scripts/" + GamePathKey(entry);
                if (HasSuffix(name, ".shader") && IsRegularFile(JoinPath(folder, entry)))
                    names.push_back(name);
            }
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                if (seen.insert(name).second)
                    scripts.push_back(name);
            }
        }
    }
    // The scripts are inflated and read side by side, each into its own table; the tables are
    // then merged in script order, so the first script defining a shader still wins.
    std::vector<ShaderHintTable> parsed(scripts.size());
    ParallelFor(scripts.size(), [&](size_t i) {
        std::string text;
        if (ReadOpened(scripts[i], MaxScriptSize, text))
            ParseShaderScript(text, parsed[i], wanted);
    }, 1);
    for (auto& table : parsed) {
        for (auto& shader : table)
            into.emplace(shader.first, std::move(shader.second));
        table.clear();
    }
}

bool GameData::ImageSize(const std::string& imageName, int& width, int& height, ImageCache* cache) const {
    std::string base = WithoutExtension(GamePathKey(imageName));
    if (cache) {
        auto cached = cache->find(base);
        if (cached != cache->end()) {
            width = cached->second.first;
            height = cached->second.second;
            return width > 0;
        }
    }
    std::pair<int, int> size(0, 0);
    std::string head;
    for (const char* extension : {"tga", "jpg", "png"}) {
        std::string name = base + "." + extension;
        size_t want = ImageHeaderBytes;
        bool found = false;
        while (ReadOpened(name, want, head)) {
            int w = 0, h = 0;
            ImageSizeResult result = ::ImageSize(head, extension, w, h);
            if (result == ImageSizeResult::Found) {
                size = {w, h};
                found = true;
            }
            if (result != ImageSizeResult::NeedMore || head.size() < want || want >= MaxJpegHead)
                break;
            want *= 8;
        }
        if (found)
            break;
    }
    if (cache)
        (*cache)[base] = size;
    width = size.first;
    height = size.second;
    return width > 0;
}

bool GameData::ShaderTextureSize(const ShaderHintTable& table, const std::string& shaderName, int& width, int& height,
                                 ImageCache* cache) const {
    auto it = table.find(GamePathKey(shaderName));
    const ShaderSizeHints* hints = it == table.end() ? nullptr : &it->second;
    if (hints && hints->textureWidth > 0) {
        width = hints->textureWidth;
        height = hints->textureHeight;
        return true;
    }
    if (hints && !hints->editorImage.empty() && ImageSize(hints->editorImage, width, height, cache))
        return true;
    if (ImageSize(shaderName, width, height, cache))
        return true;
    return hints && !hints->firstStageImage.empty() && ImageSize(hints->firstStageImage, width, height, cache);
}

ShaderModelHints GameData::ModelHints(const std::string& shaderName) const {
    auto found = modelHints_.find(GamePathKey(shaderName));
    return found == modelHints_.end() ? ShaderModelHints() : found->second;
}

bool GameData::TextureSize(const std::string& shaderName, int& width, int& height) {
    OpenFolders();
    if (!shadersLoaded_) {
        shadersLoaded_ = true;
        LoadShaders(nullptr, hints_);
    }
    return ShaderTextureSize(hints_, shaderName, width, height, &images_);
}

std::vector<FoundTextureSize> GameData::TextureSizes(const std::vector<std::string>& shaderNames) {
    OpenFolders();
    // Where the scripts were not read yet, only these shaders' entries are taken from them.
    ShaderHintTable wantedHints;
    if (!shadersLoaded_) {
        std::unordered_set<std::string> wanted;
        for (const std::string& name : shaderNames)
            wanted.insert(GamePathKey(name));
        LoadShaders(&wanted, wantedHints);
    }
    const ShaderHintTable& table = shadersLoaded_ ? hints_ : wantedHints;
    for (const std::string& name : shaderNames) {
        auto hints = table.find(GamePathKey(name));
        const ShaderModelHints* models = hints == table.end() ? nullptr : &hints->second.models;
        if (models && (!models->surfaceModels.empty() || models->clipModel || models->nonPlanar || models->polygonOffset))
            modelHints_[hints->first] = hints->second.models;
    }
    // Side by side, each shader on its own without the cache: the lookups only read.
    std::vector<FoundTextureSize> found(shaderNames.size());
    ParallelFor(found.size(), [&](size_t i) {
        FoundTextureSize& f = found[i];
        f.known = ShaderTextureSize(table, shaderNames[i], f.width, f.height, nullptr);
    }, 4);
    return found;
}
