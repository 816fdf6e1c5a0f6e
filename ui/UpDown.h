#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace ui {

// Up-down arrows attached to a one-line edit: each step reads the number in
// the edit, moves it by one within the range without wrapping around, and
// writes it back as plain decimal digits. The Up and Down keys in the edit
// step it too. It takes no focus.
class UpDown : public QWidget {
    Q_OBJECT

public:
    UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent);

    void stepBy(int steps);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* buddy_;
    int minimum_;
    int maximum_;
    int position_;
};

}  // namespace ui
