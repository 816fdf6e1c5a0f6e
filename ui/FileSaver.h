#pragma once

// How a window saves a file: Qt's own save dialog, opened in the folder
// the window last saved to (else the home folder), and the file written
// beside its target and renamed over it, so that a failed write leaves the
// earlier file as it was.

#include <QString>
#include <functional>
#include <optional>
#include <string_view>

class QFileDialog;
class QWidget;

namespace ui {

class FileSaver {
public:
    // Lets tests answer the dialog: the chosen file, or nothing for "Abbrechen".
    using Answer = std::function<std::optional<QString>(const QString& proposed)>;
    void setAnswerForTesting(Answer answer) { answer_ = std::move(answer); }

    // The file the user chose for `name`, or nothing; `adjust` may set up
    // the dialog further before it opens.
    std::optional<QString> ask(QWidget* parent, const QString& title, const QString& name,
                               const QString& filter, const QString& suffix,
                               const std::function<void(QFileDialog&)>& adjust = {});

    // Writes `bytes` to `file`; nothing once it is in place, else the
    // system's reason.
    std::optional<QString> write(const QString& file, std::string_view bytes);

private:
    Answer answer_;
    QString lastFolder_;  // where the last save went
};

}  // namespace ui
