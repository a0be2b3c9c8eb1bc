// libFuzzer entry: converts any bytes as a BSP file. A malformed file must end in a
// ConvertError; a crash, a hang, a leak or an allocation beyond the limit is a finding.
#include "converter/ConvertError.h"
#include "converter/Winmap.h"
#include "converter/gamedata/GameData.h"
#include "tests/unit/converter/Pk3Builder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The size of the fixtures' texture "textures/a", so that both side syntaxes are reached.
GameData& FixtureGameData() {
    static GameData* game = [] {
        auto* g = new GameData;
        auto archive = std::make_unique<Pk3Archive>();
        archive->OpenMemory(BuildPk3({{"textures/a.tga", TgaHeader(64, 64), true}}));
        g->AddArchive(std::move(archive));
        return g;
    }();
    return *game;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        std::string account;
        std::string text = ConvertBsp(data, size, &account, &FixtureGameData());
        // Touch the result so the whole text is produced and looked at.
        volatile size_t length = text.size() + account.size();
        (void)length;
    } catch (const ConvertError&) {
    }
    return 0;
}
