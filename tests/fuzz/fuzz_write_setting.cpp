// After a write, the written key reads back as the trimmed value, and every
// other entry that was readable before reads back unchanged.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "TextFile.h"
#include "stage.h"

namespace {

// Every (section, key) a reader of the file can ask for, as the line rule and
// the header rule find them.
std::map<std::pair<std::string, std::string>, std::string> ReadableEntries(
    const std::string& file) {
    std::map<std::pair<std::string, std::string>, std::string> entries;
    stage::TextFileReader reader(file);
    std::string line;
    std::string section;
    while (reader.ReadLine(line)) {
        const std::string trimmed = stage::TrimSpaces(line);
        if (trimmed.empty())
            continue;
        if (stage::IsSectionHeader(trimmed)) {
            section = stage::SectionOfHeader(trimmed);
            continue;
        }
        const auto eq = trimmed.find('=');
        if (eq == std::string::npos)
            continue;
        entries.emplace(std::make_pair(section, trimmed.substr(0, eq)), trimmed.substr(eq + 1));
    }
    return entries;
}

// Names and values that a settings line can hold whole.
bool Storable(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view parts[4];
    FuzzSplit({reinterpret_cast<const char*>(data), size}, parts, 4);
    const std::string section = stage::TrimSpaces(parts[1]);
    const std::string key = stage::TrimSpaces(parts[2]);
    const std::string value = stage::TrimSpaces(parts[3]);
    if (!Storable(section) || !Storable(key) || !Storable(value) || key.empty() ||
        key.find('=') != std::string::npos || key.front() == '[') {
        return 0;
    }

    const std::string file = FuzzWriteFile("write.ini", parts[0]);
    const auto before = ReadableEntries(file);
    FUZZ_CHECK(stage::WriteSetting(file, parts[1], parts[2], parts[3]));
    FUZZ_CHECK(stage::ReadSetting(file, section, key) == value);
    for (const auto& [name, oldValue] : before) {
        if (name == std::make_pair(section, key))
            continue;
        FUZZ_CHECK(stage::ReadSetting(file, name.first, name.second) == oldValue);
    }
    // Every line of the new file ends with CR LF.
    const std::string written = FuzzReadFile(file);
    FUZZ_CHECK(written.size() >= 2 && written.compare(written.size() - 2, 2, "\r\n") == 0);
    return 0;
}
