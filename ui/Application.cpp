#include "Application.h"

#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

#include "ErrorReport.h"

namespace ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("lumidra");
    setDesktopFileName("lumidra");

    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::German, QLocale::Germany), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(translator);
    }

    QFont programFont = font();
    programFont.setPixelSize(11);
    setFont(programFont);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportError(activeWindow(), error);
        return false;
    }
}

}  // namespace ui
