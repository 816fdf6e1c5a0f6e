/*
 * Writes the input as a settings file and looks up sixteen section and key pairs, empty names
 * included; no value may contain a line break.
 */
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "stage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = FuzzWriteFile("read.ini", {reinterpret_cast<const char*>(data), size});
    for (const char* section : {"", "ICMP", "DNSliste", "Window->Fueber"}) {
        for (const char* key : {"", "Timeout", "Bereinigte_Liste", "CoordX"}) {
            const std::string value = stage::ReadSetting(file, section, key);
            FUZZ_CHECK(value.find('\n') == std::string::npos &&
                       value.find('\r') == std::string::npos);
            // The results are dropped: the conversions only have to return, whatever the text.
            stage::SettingToInt(value);
            stage::SettingToBool(value);
        }
    }
    return 0;
}
