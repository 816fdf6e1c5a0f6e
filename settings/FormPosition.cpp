/*
 * Keeps each window's left and top edge as decimal text in a settings section of its own, and
 * falls back to the caller's current edge when reading gives nothing usable.
 */
#include "stage.h"

namespace stage {
namespace {

std::string SectionOf(const std::string& formName) {
    return "Window->" + formName;
}

int LoadEdge(const std::string& formName, const char* key, int current) {
    const auto parsed = ParseInteger(ReadSetting(SettingsFileName(), SectionOf(formName), key));
    // A missing entry reads as "", which ParseInteger rejects with errorPos 1, so it needs no
    // check of its own.
    return (!parsed.ok() || parsed.value == 0) ? current : parsed.value;
}

}  // namespace

void SaveFormPosition(const std::string& formName, int left, int top) {
    WriteSetting(SettingsFileName(), SectionOf(formName), "CoordX", std::to_string(left));
    WriteSetting(SettingsFileName(), SectionOf(formName), "CoordY", std::to_string(top));
}

int LoadFormLeft(const std::string& formName, int currentLeft) {
    return LoadEdge(formName, "CoordX", currentLeft);
}

int LoadFormTop(const std::string& formName, int currentTop) {
    return LoadEdge(formName, "CoordY", currentTop);
}

}  // namespace stage
