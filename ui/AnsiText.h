#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ui {

// The program's texts are Windows-1252 byte strings; these convert them for
// display and back. Characters that Windows-1252 lacks become "?".
QString FromAnsi(std::string_view bytes);
std::string ToAnsi(const QString& text);

// Laying out one line of megabytes stalls a text widget; no address comes
// near this length, so longer texts are shown cut short with an ellipsis.
inline constexpr std::size_t kLongestShownText = 4096;
QString ShownText(std::string_view bytes);

}  // namespace ui
