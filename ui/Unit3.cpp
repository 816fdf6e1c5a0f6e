#include "Unit3.h"

namespace ui {

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName("Form3");
    setWindowTitle("Kavrosil - Nameserver-Suche");
    setFixedSize(353, 89);
    move(240, 363);
}

}  // namespace ui
