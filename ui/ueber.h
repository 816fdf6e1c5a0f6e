#pragma once

#include <QUrl>
#include <functional>

#include "FixedDialog.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace ui {

// The maker's web site, linked from the about window.
inline const QString kMakerWebAddress = QStringLiteral("http://www.kavrosil.example/");

// The about window: product picture, maker's address, version and a link to
// the maker's web site. It remembers its screen position in the settings file.
class TFueber : public FixedDialog {
    Q_OBJECT

public:
    explicit TFueber(QWidget* parent = nullptr);

    // Lets tests see which address the link would open.
    void setUrlOpenerForTesting(std::function<void(const QUrl&)> opener) {
        openUrl_ = std::move(opener);
    }

    void setVisible(bool visible) override;

    QFrame* Panel1;
    QLabel* Image1;
    QLabel* Label1;
    QPlainTextEdit* Memo1;
    QPushButton* Button1;
    QStatusBar* StatusBar1;

public slots:
    void FormShow();
    void FormHide();
    void Label1Click();
    void Button1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QUrl&)> openUrl_;
};

// The product picture drawn at `size`; also the program's icon.
QPixmap ProductPicture(QSize size);
QIcon ProgramIcon();

}  // namespace ui
