#pragma once

// A scratch folder for fuzz targets that need real files, made once per process.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

inline const std::string& FuzzScratchDir() {
    static const std::string dir = [] {
        std::string pattern = "/tmp/lumidra-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return dir;
}

inline std::string FuzzWriteFile(const std::string& name, std::string_view bytes) {
    const std::string path = FuzzScratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::string FuzzReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits the input at the first `count - 1` bytes of value 0xFF into `count` parts.
inline void FuzzSplit(std::string_view input, std::string_view* parts, int count) {
    for (int i = 0; i < count - 1; ++i) {
        const auto at = input.find('\xFF');
        parts[i] = input.substr(0, at);
        input = at == std::string_view::npos ? std::string_view() : input.substr(at + 1);
    }
    parts[count - 1] = input;
}
