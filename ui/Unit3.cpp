/*
 * Builds a small modal prompt for a URL: GetURL presets the field, runs the dialog and reads the
 * field, while the button slots only end it as accepted or rejected.
 */
#include "Unit3.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AnsiText.h"

namespace ui {

TForm3::TForm3(QWidget* parent)
    : FixedDialog(parent, "Form3", "Kavrosil - Nameserver-Suche", QSize(353, 89),
                  QPoint(240, 363)) {
    GroupBox1 =
        Placed(new QGroupBox(" Entfernte Datenquelle ", this), "GroupBox1", {0, 0, 353, 57});
    Label1 = Placed(new QLabel("URL:", GroupBox1), "Label1", {14, 22, 25, 13});
    Edit1 = Placed(new QLineEdit(GroupBox1), "Edit1", {48, 20, 297, 21});
    Button1 = addButton("Button1", "Ok", QRect(192, 64, 75, 25));
    Button2 = addButton("Button2", "Abbruch", QRect(272, 64, 75, 25));

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    Button1->setFocus();

    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
}

std::string TForm3::GetURL() {
    Edit1->setText("http://");
    if (exec() != QDialog::Accepted)
        return {};
    return ToAnsi(Edit1->text());
}

void TForm3::Button1Click() {
    done(QDialog::Accepted);
}

void TForm3::Button2Click() {
    done(QDialog::Rejected);
}

}  // namespace ui
