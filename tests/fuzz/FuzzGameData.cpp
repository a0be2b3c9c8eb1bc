// libFuzzer entry for the game data readers: any bytes as a .pk3 archive (every member read,
// whole and its first bytes), as a shader script, as the head of each kind of image and as an
// MD3, ASE and OBJ model. Only "not found" (or a model refused with a reason) may come of
// damage; a crash, a hang, a leak or an allocation beyond the limit is a finding.
#include "converter/gamedata/ImageHeader.h"
#include "converter/gamedata/Models.h"
#include "converter/gamedata/Pk3.h"
#include "converter/gamedata/ShaderScript.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pk3Archive archive;
    if (archive.OpenMemory(std::vector<uint8_t>(data, data + size))) {
        std::string out;
        size_t members = 0;
        for (const std::string& name : archive.Names()) {
            if (members++ >= 64)
                break;
            archive.Read(name, 1u << 16, out);
            archive.Read(name, 16, out);
        }
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    std::unordered_map<std::string, ShaderSizeHints> hints;
    ParseShaderScript(text, hints);
    for (const char* extension : {"tga", "jpg", "png"}) {
        int width = 0, height = 0;
        ImageSize(text, extension, width, height);
    }
    for (const char* name : {"models/a.md3", "models/a.ase", "models/a.obj"}) {
        ModelMesh mesh;
        std::string error;
        if (!ParseModel(name, text, mesh, error) && error.empty())
            __builtin_trap();   // a refusal always says why
    }
    return 0;
}
