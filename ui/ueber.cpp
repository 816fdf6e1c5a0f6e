#include "ueber.h"

namespace ui {

TFueber::TFueber(QWidget* parent) : QDialog(parent) {
    setObjectName("Fueber");
    setWindowTitle(QString::fromUtf8(" Über Lumidra"));
    setFixedSize(700, 330);
    move(190, 174);
}

}  // namespace ui
