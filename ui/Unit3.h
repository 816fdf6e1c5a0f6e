#pragma once

#include <string>

#include "FixedDialog.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// The URL prompt of the list update.
class TForm3 : public FixedDialog {
    Q_OBJECT

public:
    explicit TForm3(QWidget* parent = nullptr);

    // Asks for a URL, preset with "http://"; "" when the user cancels.
    std::string GetURL();

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QPushButton* Button2;

public slots:
    void Button1Click();
    void Button2Click();
};

}  // namespace ui
