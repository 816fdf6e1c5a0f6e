/*
 * Tests the event's class first, then its type, since shortcut, input method and drag events do
 * not derive from QInputEvent and would slip past the cast.
 */
#include "UserInput.h"

#include <QInputEvent>

namespace ui {

bool IsUserInput(const QEvent& event) {
    if (dynamic_cast<const QInputEvent*>(&event) != nullptr)
        return true;
    switch (event.type()) {
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace ui
