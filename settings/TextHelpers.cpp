/*
 * Trims, searches and case-folds byte strings independently of the process locale. Both trimming
 * functions share TrimWith and differ only in their test, while FoldCase maps byte by byte through
 * a table built at compile time.
 */
#include <array>

#include "stage.h"

namespace stage {
namespace {

// Lower-case partner of every Windows-1252 byte.
constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c);
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = static_cast<unsigned char>(c + 32);
    for (int c = 0xC0; c <= 0xDE; ++c) {
        if (c != 0xD7)
            table[c] = static_cast<unsigned char>(c + 32);  // not the multiplication sign
    }
    // These four lie outside the regular distance of 32.
    table[0x8A] = 0x9A;  // S with caron
    table[0x8C] = 0x9C;  // ligature OE
    table[0x8E] = 0x9E;  // Z with caron
    table[0x9F] = 0xFF;  // Y with diaeresis
    return table;
}

constexpr auto kFoldTable = MakeFoldTable();

template <typename Drop>
std::string TrimWith(std::string_view s, Drop drop) {
    std::size_t first = 0;
    std::size_t last = s.size();
    while (first < last && drop(static_cast<unsigned char>(s[first])))
        ++first;
    while (last > first && drop(static_cast<unsigned char>(s[last - 1])))
        --last;
    return std::string(s.substr(first, last - first));
}

}  // namespace

std::size_t LastPos(std::string_view sub, std::string_view s) {
    if (sub.size() > s.size())
        return 0;
    // pos is 1-based, so the unsigned counter can reach 0 and end the loop. In "a.b.c", "." is
    // tried at 5 and found at 4.
    for (std::size_t pos = s.size() - sub.size() + 1; pos >= 1; --pos) {
        if (s.compare(pos - 1, sub.size(), sub) == 0)
            return pos;
    }
    return 0;
}

std::string TrimSpaces(std::string_view s) {
    return TrimWith(s, [](unsigned char c) { return c == ' '; });
}

std::string TrimControls(std::string_view s) {
    // TrimWith passes unsigned bytes; as negative chars, letters from 0x80 up would count as
    // controls and be cut off.
    return TrimWith(s, [](unsigned char c) { return c <= 32; });
}

std::string FoldCase(std::string_view s) {
    std::string folded(s);
    for (char& c : folded)
        c = static_cast<char>(kFoldTable[static_cast<unsigned char>(c)]);
    return folded;
}

}  // namespace stage
