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
    QTimer::singleShot(0, interact);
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
