/*
 * Shows an error as a modal message box, or hands its text to the observer when one is set, after
 * adding a full stop where the last character calls for it.
 */
#include "ErrorReport.h"

#include <QMessageBox>

namespace ui {
namespace {

std::function<void(const QString&)>& Observer() {
    static std::function<void(const QString&)> observer;
    return observer;
}

}  // namespace

std::string WithFullStop(const std::string& message) {
    // Compared unsigned, bytes from 0x80 up sort above ".": a final "r" or umlaut gains a stop,
    // while ")" and "!" do not.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

void ReportError(QWidget* parent, const std::exception& error) {
    // Messages carry file names, which are in the file system's encoding.
    const QString text = QString::fromLocal8Bit(WithFullStop(error.what()));
    if (Observer()) {
        Observer()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

void SetErrorReportObserver(std::function<void(const QString&)> observer) {
    Observer() = std::move(observer);
}

}  // namespace ui
