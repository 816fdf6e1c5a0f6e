/*
 * Finds one entry by scanning the settings file from the top at each call, so the first match wins
 * and later duplicates are ignored.
 */
#include <sys/stat.h>

#include "TextFile.h"
#include "stage.h"

namespace stage {

std::string ReadSetting(const std::string& fileName, std::string_view section,
                        std::string_view key) {
    struct stat st {};
    // TextFileReader throws when it cannot open a file, so a missing one is turned into ""
    // beforehand.
    if (::stat(fileName.c_str(), &st) != 0)
        return {};

    TextFileReader file(fileName);
    std::string currentSection;
    std::string line;
    while (file.ReadLine(line)) {
        const std::string trimmed = TrimSpaces(line);
        if (trimmed.empty())
            continue;
        if (IsSectionHeader(trimmed)) {
            currentSection = SectionOfHeader(trimmed);
            continue;
        }
        // Only the first "=" separates: "a=b=c" has the value "b=c".
        const auto eq = trimmed.find('=');
        if (eq == std::string::npos || currentSection != section)
            continue;
        if (std::string_view(trimmed).substr(0, eq) == key)
            return trimmed.substr(eq + 1);
    }
    return {};
}

}  // namespace stage
