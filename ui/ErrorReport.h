#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace ui {

inline const QString kApplicationTitle = QStringLiteral("Kavrosil - Lumidra");

// Appends a full stop when the message's last character sorts after ".".
std::string WithFullStop(const std::string& message);

// The default error report: a message box titled with the application title,
// an error icon, the message and an OK button.
void ReportError(QWidget* parent, const std::exception& error);

// Lets a test receive the reports instead of a modal message box; an empty
// function restores the message box.
void SetErrorReportObserver(std::function<void(const QString&)> observer);

// Runs a command; an error that it does not handle ends it and is reported.
template <typename Command>
void RunReportingErrors(QWidget* parent, Command&& command) {
    try {
        command();
    } catch (const std::exception& error) {
        ReportError(parent, error);
    }
}

}  // namespace ui
