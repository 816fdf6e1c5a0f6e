#pragma once

#include <QDialog>

namespace ui {

// The settings dialog.
class TForm4 : public QDialog {
    Q_OBJECT

public:
    explicit TForm4(QWidget* parent = nullptr);
    void Run();
};

}  // namespace ui
