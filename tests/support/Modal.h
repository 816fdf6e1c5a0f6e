#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace testing_support {

// Opens a modal dialog with `open` and works it with `interact` once it is
// up; `interact` must close it. A dialog still open after five seconds is
// closed, so a failed check cannot hang the test.
template <typename Open>
void WhileModal(const std::function<void()>& interact, Open&& open) {
    // The window may paint (and so run timers) before the dialog is up:
    // `interact` waits for it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!QApplication::activeModalWidget())
            return;
        poll.stop();
        interact();
    });
    poll.start(10);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(5000);
    open();
}

}  // namespace testing_support
