#include "Unit2.h"

namespace ui {

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName("Form2");
    setWindowTitle("Kavrosil");
    setFixedSize(255, 188);
    move(346, 334);
}

}  // namespace ui
