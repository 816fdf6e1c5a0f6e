#include "ResolverListDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AnsiText.h"
#include "ErrorReport.h"
#include "ResolverList.h"
#include "ResolverUpdate.h"
#include "WhileBusy.h"
#include "stage.h"

namespace ui {

ResolverListDialog::ResolverListDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ResolverListDialog");
    setWindowTitle(QString::fromUtf8("Verschlüsselte Resolver laden"));

    auto* intro = new QLabel(
        QString::fromUtf8("Die öffentliche Liste verschlüsselter Resolver des DNSCrypt-Projekts "
                          "wird nur mit gültiger Signatur übernommen (die Signaturdatei liegt mit "
                          "angehängtem „.minisig“ daneben). Jeder Resolver für DNSCrypt, DNS über "
                          "HTTPS oder TLS wird eine Zeile der Serverliste."),
        this);
    intro->setWordWrap(true);

    auto* sourceLabel = new QLabel(QStringLiteral("&Quelle:"), this);
    SourceEdit = new QLineEdit(QString::fromLatin1(nameserver::kResolverListUrl), this);
    SourceEdit->setObjectName("SourceEdit");
    SourceEdit->setMinimumWidth(440);
    sourceLabel->setBuddy(SourceEdit);
    FileButton = new QPushButton(QString::fromUtf8("&Datei…"), this);
    FileButton->setObjectName("FileButton");
    FileButton->setAutoDefault(false);
    connect(FileButton, &QPushButton::clicked, this, &ResolverListDialog::chooseFile);

    OverwriteBox = new QCheckBox(QString::fromUtf8("Bestehende Liste &überschreiben"), this);
    OverwriteBox->setObjectName("OverwriteBox");

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextFormat(Qt::PlainText);
    TotalsLabel = new QLabel(this);
    TotalsLabel->setObjectName("TotalsLabel");
    TotalsLabel->setWordWrap(true);
    TotalsLabel->setTextFormat(Qt::PlainText);

    LoadButton = new QPushButton(QStringLiteral("&Laden"), this);
    LoadButton->setObjectName("LoadButton");
    LoadButton->setDefault(true);
    CloseButton = new QPushButton(QString::fromUtf8("S&chließen"), this);
    CloseButton->setObjectName("CloseButton");
    CloseButton->setAutoDefault(false);
    connect(LoadButton, &QPushButton::clicked, this, &ResolverListDialog::LoadButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &ResolverListDialog::reject);

    auto* source = new QHBoxLayout;
    source->addWidget(sourceLabel);
    source->addWidget(SourceEdit, 1);
    source->addWidget(FileButton);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(LoadButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(source);
    layout->addWidget(OverwriteBox);
    layout->addWidget(StatusLabel);
    layout->addWidget(TotalsLabel);
    layout->addStretch();
    layout->addLayout(buttons);
}

void ResolverListDialog::chooseFile() {
    std::optional<QString> chosen;
    if (fileAnswer_) {
        chosen = fileAnswer_();
    } else {
        QFileDialog dialog(this, QStringLiteral("Resolverliste wählen"), QString(),
                           QStringLiteral("Markdown-Dateien (*.md);;Alle Dateien (*)"));
        dialog.setObjectName("OpenDialog");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (chosen && !chosen->isEmpty())
        SourceEdit->setText(*chosen);
}

bool ResolverListDialog::overwriteChosen() {
    return OverwriteBox->isChecked();
}

void ResolverListDialog::showStatus(const std::string& text) {
    StatusLabel->setText(ShownText(stage::TrimSpaces(text)));
}

void ResolverListDialog::updateTotals(const Totals& totals) {
    TotalsLabel->setText(ShownText(nameserver::TotalsLine(totals)));
}

void ResolverListDialog::LoadButtonClick() {
    if (busy_)
        return;
    StatusLabel->clear();
    TotalsLabel->clear();
    updated_ = false;
    // A file is named as the file system names it; an address as typed.
    const QString typed = SourceEdit->text().trimmed();
    const std::string where = nameserver::IsWebAddress(typed.toStdString())
                                  ? typed.toStdString()
                                  : typed.toLocal8Bit().toStdString();
    RunReportingErrors(this, [&] {
        // The windows keep painting while the list and its signature come,
        // and take no input.
        WhileFetching(fetcher_, busy_, [&] {
            updated_ =
                nameserver::UpdateResolverList(*this, fetcher_, where, stage::SettingsFileName());
        });
    });
}

void ResolverListDialog::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();  // the load ends first
        return;
    }
    QDialog::closeEvent(event);
}

void ResolverListDialog::reject() {
    if (!busy_)
        QDialog::reject();
}

}  // namespace ui
