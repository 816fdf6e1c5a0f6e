#include "ApplyDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AnsiText.h"

namespace ui {
ApplyDialog::ApplyDialog(QWidget* parent, Mode mode, std::vector<std::string> servers,
                         std::string alternative, const std::string& busAddress,
                         std::string undoFile)
    : QDialog(parent),
      mode_(mode),
      servers_(std::move(servers)),
      alternative_(std::move(alternative)),
      manager_(busAddress),
      apply_(manager_, std::move(undoFile)) {
    setObjectName("ApplyDialog");
    setMinimumWidth(440);
    setWindowTitle(mode == Mode::Apply ? QString::fromUtf8("Vorschlag übernehmen")
                                       : QString::fromUtf8("Übernahme rückgängig machen"));
    ConnectionBox = new QComboBox(this);
    ConnectionBox->setObjectName("ConnectionBox");
    AlternativeBox = new QCheckBox(this);
    AlternativeBox->setObjectName("AlternativeBox");
    ChangeLabel = new QLabel(this);
    ChangeLabel->setObjectName("ChangeLabel");
    ChangeLabel->setTextFormat(Qt::PlainText);
    ChangeLabel->setWordWrap(true);
    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName("MessageLabel");
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setWordWrap(true);
    MessageLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    ManualLines = new QPlainTextEdit(this);
    ManualLines->setObjectName("ManualLines");
    ManualLines->setReadOnly(true);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName("Buttons");
    connect(Buttons, &QDialogButtonBox::accepted, this, &ApplyDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ConnectionBox);
    layout->addWidget(ChangeLabel);
    layout->addWidget(AlternativeBox);
    layout->addWidget(ManualLines);
    layout->addWidget(MessageLabel);
    layout->addWidget(Buttons);

    AlternativeBox->setVisible(mode == Mode::Apply && !alternative_.empty() && servers_.size() > 1);
    AlternativeBox->setText(
        QString::fromUtf8("Unabhängigen DNS2 nehmen: %1").arg(ShownText(alternative_)));
    ManualLines->hide();
    ConnectionBox->hide();
    MessageLabel->hide();

    if (!manager_.available()) {
        // Nothing to act on: what the user can write by hand.
        ChangeLabel->setText(QString::fromUtf8(
            "NetworkManager läuft nicht. Die Server lassen sich von Hand eintragen:"));
        ManualLines->setPlainText(ShownText(systemdns::ManualDnsLines(servers_)));
        ManualLines->show();
        Buttons->setStandardButtons(QDialogButtonBox::Close);
        return;
    }
    try {
        if (mode == Mode::Apply) {
            connections_ = manager_.activeConnections();
            for (const auto& connection : connections_)
                ConnectionBox->addItem(ShownText(connection.id + " (" + connection.interfaceName +
                                                 (connection.primary ? ", Hauptverbindung" : "") +
                                                 ")"));
            ConnectionBox->setVisible(connections_.size() > 1);
        }
    } catch (const std::exception& error) {
        MessageLabel->setText(ShownText(error.what()));
        MessageLabel->show();
    }
    connect(ConnectionBox, &QComboBox::currentIndexChanged, this, &ApplyDialog::refresh);
    connect(AlternativeBox, &QCheckBox::toggled, this, &ApplyDialog::refresh);
    refresh();
}

ApplyDialog::~ApplyDialog() = default;

std::vector<std::string> ApplyDialog::chosenServers() const {
    std::vector<std::string> servers = servers_;
    if (AlternativeBox->isVisible() && AlternativeBox->isChecked() && servers.size() > 1)
        servers[1] = alternative_;
    return servers;
}

void ApplyDialog::refresh() {
    preview_.reset();
    QPushButton* ok = Buttons->button(QDialogButtonBox::Ok);
    try {
        if (mode_ == Mode::Undo) {
            preview_ = apply_.previewUndo();
            if (!preview_)
                throw std::runtime_error(
                    "Es gibt keine \xDC"
                    "bernahme, die sich r\xFC"
                    "ckg\xE4ngig machen lie\xDF"
                    "e.");
        } else {
            if (connections_.empty())
                throw systemdns::NetworkManagerError("Keine aktive Verbindung");
            const auto& connection =
                connections_[static_cast<std::size_t>(std::max(0, ConnectionBox->currentIndex()))];
            preview_ = apply_.preview(connection.uuid, chosenServers());
        }
        QStringList lines;
        for (const std::string& line : systemdns::ChangeLines(*preview_))
            lines << ShownText(line);
        ChangeLabel->setText(lines.join(QLatin1Char('\n')));
        MessageLabel->hide();
        if (ok)
            ok->setEnabled(true);
    } catch (const std::exception& error) {
        ChangeLabel->clear();
        MessageLabel->setText(ShownText(error.what()));
        MessageLabel->show();
        if (ok)
            ok->setEnabled(false);
    }
}

void ApplyDialog::accept() {
    if (!preview_)
        return QDialog::reject();
    try {
        if (mode_ == Mode::Undo)
            apply_.undo(*preview_);
        else
            apply_.apply(*preview_);
        done_ = true;
        QDialog::accept();
    } catch (const std::exception& error) {
        MessageLabel->setText(ShownText(std::string(error.what()) + "; nichts ge\xE4ndert."));
        MessageLabel->show();
    }
}

}  // namespace ui
