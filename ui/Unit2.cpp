#include "Unit2.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include "AnsiText.h"
#include "ErrorReport.h"
#include "Unit3.h"
#include "WhileBusy.h"

namespace ui {

TForm2::TForm2(QWidget* parent)
    : FixedDialog(parent, "Form2", "Kavrosil", QSize(255, 188), QPoint(346, 334)) {
    GroupBox1 = Placed(new QGroupBox(" DNSlisten-Import ", this), "GroupBox1", {8, 0, 241, 129});
    RadioButton1 =
        new QRadioButton(QString("Update von ") + nameserver::kDefaultListSite, GroupBox1);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->setGeometry(16, 24, 161, 17);
    RadioButton1->setChecked(true);
    RadioButton2 = Placed(new QRadioButton("Update aus Datei einlesen", GroupBox1), "RadioButton2",
                          {16, 48, 161, 17});
    RadioButton3 = Placed(new QRadioButton("Update von URL einlesen", GroupBox1), "RadioButton3",
                          {16, 72, 145, 17});
    CheckBox1 =
        Placed(new QCheckBox(QString::fromUtf8("Bestehende Liste überschreiben"), GroupBox1),
               "CheckBox1", {16, 96, 177, 17});

    Button2 = addButton("Button2", "Update", QRect(88, 136, 75, 25));
    Button1 = addButton("Button1", "Ok", QRect(168, 136, 75, 25));

    StatusBar1 = addStatusBar({0, 169, 255, 19});

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);  // the chosen file need not exist
    OpenDialog1->setDefaultSuffix("txt");
    // "Any" means every file; on Linux that is "*", as names need no dot.
    OpenDialog1->setNameFilters({"Text (*.txt)", "Any (*)"});

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, RadioButton3);
    setTabOrder(RadioButton3, CheckBox1);
    Button1->setFocus();

    connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

TForm2::~TForm2() = default;

bool TForm2::focusNextPrevChild(bool next) {
    // The radio group is one stop for Tab and Shift+Tab: its selected button.
    // Qt would stop at the button that last had the focus instead, and before
    // any had it, at whichever the direction meets first.
    if (!FixedDialog::focusNextPrevChild(next))
        return false;
    QRadioButton* const group[] = {RadioButton1, RadioButton2, RadioButton3};
    if (std::find(std::begin(group), std::end(group), focusWidget()) == std::end(group))
        return true;
    for (QRadioButton* radio : group) {
        if (radio->isChecked())
            radio->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return true;
}

void TForm2::Button2Click() {
    if (busy_)
        return;
    RunReportingErrors(this, [this] {
        // A download may take up to its time limit; the windows keep painting
        // meanwhile and take no input. That starts with the download, after
        // the URL prompt or file dialog the update may show first.
        WhileFetching(IdHTTP1, busy_,
                      [this] { nameserver::UpdateServerList(*this, IdHTTP1, webListUrl_); });
    });
}

void TForm2::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();  // the update ends first
        return;
    }
    FixedDialog::closeEvent(event);
}

void TForm2::Button1Click() {
    if (busy_)
        return;  // the update ends first
    done(QDialog::Rejected);
}

nameserver::ListSource TForm2::selectedSource() {
    if (RadioButton2->isChecked())
        return nameserver::ListSource::File;
    if (RadioButton3->isChecked())
        return nameserver::ListSource::Url;
    return nameserver::ListSource::WebList;
}

bool TForm2::overwriteChosen() {
    return CheckBox1->isChecked();
}

std::string TForm2::askForUrl() {
    return Form3_ ? Form3_->GetURL() : std::string();
}

void TForm2::setProposedFileName(const std::string& fileName) {
    const QString name = QString::fromLocal8Bit(fileName);
    OpenDialog1->setDirectory(QFileInfo(name).absolutePath());
    OpenDialog1->selectFile(name);
}

std::optional<std::string> TForm2::askForFileToRead() {
    std::optional<QString> chosen;
    if (fileDialogAnswer_) {
        chosen = fileDialogAnswer_(OpenDialog1->selectedFiles().value(0));
    } else {
        if (OpenDialog1->exec() == QDialog::Accepted)
            chosen = OpenDialog1->selectedFiles().value(0);
    }
    if (!chosen)
        return std::nullopt;
    return chosen->toLocal8Bit().toStdString();
}

void TForm2::showStatus(const std::string& text) {
    StatusBar1->showMessage(ShownText(text));
}

}  // namespace ui
