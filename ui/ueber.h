#pragma once

#include <QDialog>

namespace ui {

// The about window.
class TFueber : public QDialog {
    Q_OBJECT

public:
    explicit TFueber(QWidget* parent = nullptr);
};

}  // namespace ui
