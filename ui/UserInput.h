#pragma once

#include <QEvent>

namespace ui {

// Whether `event` carries something the user did: keys, the mouse, touch and
// the wheel, but also what Qt makes of them before any widget sees a key (a
// shortcut, a menu's Alt+letter), text from an input method, and dragging
// and dropping. While a command keeps the user-interface thread, every such
// event is dropped.
bool IsUserInput(const QEvent& event);

}  // namespace ui
