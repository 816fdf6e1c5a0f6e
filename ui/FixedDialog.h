#pragma once

#include <QDialog>
#include <QPointer>

class QPushButton;
class QStatusBar;

namespace ui {

// Names a control and puts it at its design place within its parent.
template <typename Widget>
Widget* Placed(Widget* widget, const char* objectName, QRect geometry) {
    widget->setObjectName(objectName);
    widget->setGeometry(geometry);
    return widget;
}

// A dialog of fixed size at a fixed screen position whose buttons behave as
// plain push buttons: none is a default or cancel button, Enter and the space
// bar press only the focused button, Escape does nothing, and the close box
// cancels. Each opening gives the focus back to the control that had it when
// the dialog last closed.
class FixedDialog : public QDialog {
    Q_OBJECT

public:
    FixedDialog(QWidget* parent, const QString& objectName, const QString& caption,
                QSize clientSize, QPoint position);

protected:
    QPushButton* addButton(const char* objectName, const QString& caption, QRect geometry);
    // The status bar along the bottom edge, without a size grip: the dialog keeps its size.
    QStatusBar* addStatusBar(QRect geometry);
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The control that had the focus when the dialog last closed.
    QPointer<QWidget> lastFocus_;
};

}  // namespace ui
