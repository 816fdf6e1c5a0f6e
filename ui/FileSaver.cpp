#include "FileSaver.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

namespace ui {

std::optional<QString> FileSaver::ask(QWidget* parent, const QString& title, const QString& name,
                                      const QString& filter, const QString& suffix,
                                      const std::function<void(QFileDialog&)>& adjust) {
    const QString proposed =
        QDir(lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_).filePath(name);
    std::optional<QString> file;
    if (answer_) {
        file = answer_(proposed);
    } else {
        // Qt's own dialog, translated like the rest of the program.
        QFileDialog dialog(parent, title, proposed, filter);
        dialog.setObjectName("SaveDialog");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        if (adjust)
            adjust(dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().constFirst();
    }
    if (file && file->isEmpty())
        file.reset();
    return file;
}

std::optional<QString> FileSaver::write(const QString& file, std::string_view bytes) {
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !out.commit())
        return out.errorString();
    lastFolder_ = QFileInfo(file).absolutePath();
    return std::nullopt;
}

}  // namespace ui
