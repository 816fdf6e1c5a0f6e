/*
 * Builds a dialog of fixed size whose keyboard handling replaces QDialog's default-button logic.
 * addButton() switches that logic off for the buttons it makes, and keyPressEvent() keeps Enter
 * and Escape from reaching QDialog's own handler. hideEvent() and showEvent() carry the focus from
 * one opening to the next.
 */
#include "FixedDialog.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QStatusBar>

namespace ui {

FixedDialog::FixedDialog(QWidget* parent, const QString& objectName, const QString& caption,
                         QSize clientSize, QPoint position)
    : QDialog(parent) {
    setObjectName(objectName);
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setFixedSize(clientSize);
    move(position);  // an explicit position: Qt does not centre the dialog over its parent
}

QPushButton* FixedDialog::addButton(const char* objectName, const QString& caption,
                                    QRect geometry) {
    auto* button = Placed(new QPushButton(caption, this), objectName, geometry);
    // Buttons in a QDialog are auto-default unless told otherwise, and one of them would then be
    // drawn and act as the default.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QStatusBar* FixedDialog::addStatusBar(QRect geometry) {
    auto* statusBar = Placed(new QStatusBar(this), "StatusBar1", geometry);
    statusBar->setSizeGripEnabled(false);
    return statusBar;
}

void FixedDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                button && event->modifiers() == Qt::NoModifier) {
                button->click();
            }
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace ui

namespace ui {

void FixedDialog::showEvent(QShowEvent* event) {
    // If the remembered control was deleted in the meantime, the QPointer is null and the focus is
    // left alone, as on the first opening.
    if (lastFocus_)
        lastFocus_->setFocus();
    QDialog::showEvent(event);
}

void FixedDialog::hideEvent(QHideEvent* event) {
    lastFocus_ = focusWidget();
    QDialog::hideEvent(event);
}

}  // namespace ui
