// libFuzzer entry: converts any bytes as a BSP file. A malformed file must end in a
// ConvertError; a crash, a hang, a leak or an allocation beyond the limit is a finding.
#include "converter/ConvertError.h"
#include "converter/Winmap.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        std::string account;
        std::string text = ConvertBsp(data, size, &account);
        // Touch the result so the whole text is produced and looked at.
        volatile size_t length = text.size() + account.size();
        (void)length;
    } catch (const ConvertError&) {
    }
    return 0;
}
