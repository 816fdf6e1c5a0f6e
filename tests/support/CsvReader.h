#pragma once

// A minimal RFC 4180 reader for checking what Lumidra writes: fields, quotes
// doubled inside quoted ones, rows ending in CR LF. Header-only, so that the
// fuzz targets can use it without the test support library.

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The rows of `text`, each a list of fields; `complete` tells whether the
// text ended after a row's CR LF and outside quotes.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text,
                                                      bool* complete = nullptr) {
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::exchange(field, {}));
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(std::exchange(field, {}));
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    if (complete)
        *complete = !quoted && field.empty() && rows.back().empty();
    rows.pop_back();  // after the last line end
    return rows;
}

}  // namespace testing_support
