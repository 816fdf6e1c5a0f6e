/*
 * Routes the arrow buttons and the edit's Up and Down keys into stepBy, which takes the edit's
 * text as the current number; position_ only stands in when that text does not parse.
 */
#include "UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "AnsiText.h"
#include "stage.h"

namespace ui {

// The edit must not be null and has to outlive its use here; minimum must not exceed maximum, as
// std::clamp requires.
UpDown::UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), buddy_(buddy), minimum_(minimum), maximum_(maximum), position_(minimum) {
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto makeArrow = [this, layout](const char* name, Qt::ArrowType arrow, int steps) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setArrowType(arrow);
        button->setFocusPolicy(Qt::NoFocus);
        // A held arrow keeps sending clicked, and so keeps stepping.
        button->setAutoRepeat(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(button, &QToolButton::clicked, this, [this, steps] { stepBy(steps); });
        layout->addWidget(button);
    };
    makeArrow("UpButton", Qt::UpArrow, 1);
    makeArrow("DownButton", Qt::DownArrow, -1);
    buddy_->installEventFilter(this);
}

void UpDown::stepBy(int steps) {
    // Step from the number in the edit; a text that is no number leaves the
    // last known position.
    const auto parsed = stage::ParseInteger(ToAnsi(buddy_->text()));
    // Clamped before the step as well: with a range of 0 to 1000, "1500" becomes 1000, so Down
    // gives 999 and Up stays at 1000.
    if (parsed.ok())
        position_ = std::clamp<int>(parsed.value, minimum_, maximum_);
    position_ = std::clamp(position_ + steps, minimum_, maximum_);
    buddy_->setText(QString::number(position_));
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            stepBy(key == Qt::Key_Up ? 1 : -1);
            // The edit does not get to see a key that was used for a step.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ui
