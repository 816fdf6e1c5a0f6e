#pragma once

#include "FixedDialog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace ui {

class UpDown;

// The settings dialog: the echo timeout and whether the checked list is written.
class TForm4 : public FixedDialog {
    Q_OBJECT

public:
    explicit TForm4(QWidget* parent = nullptr);

    // Loads both settings, shows the dialog and stores both on "Ok".
    void Run();

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* Edit1;
    UpDown* UpDown1;
    QGroupBox* GroupBox2;
    QCheckBox* CheckBox1;
    QPushButton* Button2;
    QPushButton* Button1;
    QStatusBar* StatusBar1;

public slots:
    void Edit1Change();
    void Button1Click();
    void Button2Click();

private:
    void loadSettings();
};

}  // namespace ui
