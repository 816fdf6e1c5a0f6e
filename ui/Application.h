#pragma once

#include <QApplication>

namespace ui {

// The application object: German translations for Qt's own dialogs, the
// program's font, and the default error report for anything a command lets through.
class Application : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ui
