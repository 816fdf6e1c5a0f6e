#include "Unit4.h"

namespace ui {

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    setObjectName("Form4");
    setWindowTitle("Kavrosil");
    setFixedSize(209, 195);
    move(303, 310);
}

void TForm4::Run() { exec(); }

}  // namespace ui
