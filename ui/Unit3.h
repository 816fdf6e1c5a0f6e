#pragma once

#include <QDialog>

namespace ui {

// The URL prompt of the list update.
class TForm3 : public QDialog {
    Q_OBJECT

public:
    explicit TForm3(QWidget* parent = nullptr);
};

}  // namespace ui
