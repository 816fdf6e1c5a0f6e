#include "Application.h"

#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

#include "ErrorReport.h"
#include "ueber.h"

namespace ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("lumidra");
    setDesktopFileName("lumidra");
    setWindowIcon(ProgramIcon());

    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::German, QLocale::Germany), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(translator);
    }

    // The windows are laid out for a narrow 8-point sans serif at 96 dpi;
    // Liberation Sans has the widths of the classic Windows fonts.
    QFont programFont(QStringLiteral("Liberation Sans"));
    programFont.setStyleHint(QFont::SansSerif);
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
