#include "ApplyDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AnsiText.h"
#include "BackgroundCall.h"

namespace ui {

// What the worker threads use; it lives as long as the last of them, so a
// dialog closed while NetworkManager is slow does not wait for it.
struct ApplyDialog::Backend {
    Backend(const std::string& busAddress, std::string undoFile)
        : manager(busAddress), apply(manager, std::move(undoFile)) {}
    systemdns::NetworkManager manager;
    systemdns::DnsApply apply;
};

ApplyDialog::ApplyDialog(QWidget* parent, Mode mode, std::vector<std::string> servers,
                         std::string alternative, const std::string& busAddress,
                         std::string undoFile)
    : QDialog(parent),
      mode_(mode),
      servers_(std::move(servers)),
      alternative_(std::move(alternative)),
      backend_(std::make_shared<Backend>(busAddress, std::move(undoFile))) {
    setObjectName("ApplyDialog");
    setMinimumWidth(440);
    setWindowTitle(mode == Mode::Apply ? QString::fromUtf8("Vorschlag übernehmen")
                                       : QString::fromUtf8("Übernahme rückgängig machen"));
    ConnectionBox = new QComboBox(this);
    ConnectionBox->setObjectName("ConnectionBox");
    AlternativeBox = new QCheckBox(this);
    AlternativeBox->setObjectName("AlternativeBox");
    RunLabel = new QLabel(this);
    RunLabel->setObjectName("RunLabel");
    // A QLabel left on its default format guesses at rich text; PlainText shows names and error
    // messages as written, markup included.
    RunLabel->setTextFormat(Qt::PlainText);
    RunLabel->hide();
    ChangeLabel = new QLabel(this);
    ChangeLabel->setObjectName("ChangeLabel");
    ChangeLabel->setTextFormat(Qt::PlainText);
    ChangeLabel->setWordWrap(true);
    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName("MessageLabel");
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setWordWrap(true);
    MessageLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setTextFormat(Qt::PlainText);
    StatusLabel->setWordWrap(true);
    ManualLines = new QPlainTextEdit(this);
    ManualLines->setObjectName("ManualLines");
    ManualLines->setReadOnly(true);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName("Buttons");
    connect(Buttons, &QDialogButtonBox::accepted, this, &ApplyDialog::accept);
    // QDialog::reject is virtual, so Cancel still ends up in the override below, which refuses
    // while acting_ is set.
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RunLabel);
    layout->addWidget(ConnectionBox);
    layout->addWidget(ChangeLabel);
    layout->addWidget(AlternativeBox);
    layout->addWidget(ManualLines);
    layout->addWidget(MessageLabel);
    layout->addWidget(StatusLabel);
    layout->addWidget(Buttons);

    AlternativeBox->setVisible(mode == Mode::Apply && !alternative_.empty() && servers_.size() > 1);
    AlternativeBox->setText(
        QString::fromUtf8("Unabhängigen DNS2 nehmen: %1").arg(ShownText(alternative_)));
    ManualLines->hide();
    ConnectionBox->hide();
    MessageLabel->hide();
    StatusLabel->hide();
    connect(ConnectionBox, &QComboBox::currentIndexChanged, this, &ApplyDialog::refresh);
    connect(AlternativeBox, &QCheckBox::toggled, this, &ApplyDialog::refresh);

    // The worker fills these before it posts its completion, and the window's thread reads them
    // only in that completion, so they need no lock.
    auto available = std::make_shared<bool>(false);
    auto connections = std::make_shared<std::vector<systemdns::ActiveConnection>>();
    inBackground(
        [mode, available, connections](Backend& backend) {
            *available = backend.manager.available();
            if (*available && mode == Mode::Apply)
                *connections = backend.manager.activeConnections();
        },
        [this, available, connections](std::exception_ptr failure) {
            if (failure)
                return showFailure(failure);
            started(*available, std::move(*connections));
        });
}

ApplyDialog::~ApplyDialog() = default;

void ApplyDialog::setRunName(const QString& name) {
    RunLabel->setText(QStringLiteral("Vorschlag des %1").arg(name));
    RunLabel->setVisible(!name.isEmpty());
}

void ApplyDialog::inBackground(std::function<void(Backend&)> work,
                               std::function<void(std::exception_ptr)> then) {
    busy_ = true;
    // A change keeps its lines in view while it waits.
    if (!acting_)
        ChangeLabel->setText(QString::fromUtf8("Frage NetworkManager …"));
    updateButtons();
    StartBackgroundCall([backend = backend_, work = std::move(work), then = std::move(then),
                         dialog = QPointer<ApplyDialog>(this)]() mutable {
        std::exception_ptr failure;
        try {
            work(*backend);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [dialog, then = std::move(then), failure] {
                if (!dialog)
                    return;
                dialog->busy_ = false;
                then(failure);
                dialog->updateButtons();
                // The answer's lines came after the dialog showed: it grows to them.
                dialog->adjustSize();
                if (dialog->refreshAgain_) {
                    dialog->refreshAgain_ = false;
                    dialog->refresh();
                }
            },
            Qt::QueuedConnection);
    });
}

void ApplyDialog::started(bool available, std::vector<systemdns::ActiveConnection> connections) {
    available_ = available;
    if (!available) {
        // Nothing to act on: what the user can write by hand.
        ChangeLabel->setText(QString::fromUtf8(
            "NetworkManager läuft nicht. Die Server lassen sich von Hand eintragen:"));
        ManualLines->setPlainText(ShownText(systemdns::ManualDnsLines(servers_)));
        ManualLines->setVisible(mode_ == Mode::Apply);
        if (mode_ == Mode::Undo)
            ChangeLabel->setText(QString::fromUtf8(
                "NetworkManager läuft nicht: es lässt sich nichts rückgängig machen."));
        Buttons->setStandardButtons(QDialogButtonBox::Close);
        return;
    }
    connections_ = std::move(connections);
    {
        // The first item added moves the current index from -1 to 0. Unblocked, that would start a
        // preview, and the refresh() below would queue a second one.
        const QSignalBlocker quiet(ConnectionBox);
        // Items keep the order of connections_, as refresh() uses the box's index to pick from it.
        // A primary connection "Home" on wlan0 reads "Home (wlan0, Hauptverbindung)".
        for (const auto& connection : connections_)
            ConnectionBox->addItem(ShownText(connection.id + " (" + connection.interfaceName +
                                             (connection.primary ? ", Hauptverbindung" : "") +
                                             ")"));
    }
    ConnectionBox->setVisible(connections_.size() > 1);
    refresh();
}

std::vector<std::string> ApplyDialog::chosenServers() const {
    std::vector<std::string> servers = servers_;
    // With servers A and B and the alternative C, a ticked box gives A and C; DNS1 is kept.
    if (AlternativeBox->isVisible() && AlternativeBox->isChecked() && servers.size() > 1)
        servers[1] = alternative_;
    return servers;
}

void ApplyDialog::refresh() {
    // Several changes during one job collapse into a single refresh, which reads the controls as
    // they stand when it runs.
    if (busy_) {
        refreshAgain_ = true;
        return;
    }
    // Dropped before the new preview is asked for, so that Ok cannot act on one made for an
    // earlier choice.
    preview_.reset();
    if (!available_) {
        // By hand: the lines follow the choice of DNS2; the heading stays.
        ManualLines->setPlainText(ShownText(systemdns::ManualDnsLines(chosenServers())));
        return;
    }
    if (mode_ == Mode::Apply && connections_.empty()) {
        showFailure(
            std::make_exception_ptr(systemdns::NetworkManagerError("Keine aktive Verbindung")));
        updateButtons();
        return;
    }
    std::string uuid;
    // currentIndex() is -1 when nothing is selected, and the first connection is then taken. An
    // undo leaves the uuid empty, as no connections were fetched for it.
    if (mode_ == Mode::Apply)
        uuid =
            connections_[static_cast<std::size_t>(std::max(0, ConnectionBox->currentIndex()))].uuid;
    auto preview = std::make_shared<std::optional<systemdns::DnsApply::Preview>>();
    inBackground(
        [mode = mode_, uuid, servers = chosenServers(), preview](Backend& backend) {
            if (mode == Mode::Undo) {
                *preview = backend.apply.previewUndo();
                // showFailure() reads messages as Windows-1252, hence the byte escapes. The
                // literal is split after some of them because a hex escape takes in every hex
                // digit that follows: 0xDC and the "b" of "bernahme" would otherwise run into one
                // number.
                if (!*preview)
                    throw std::runtime_error(
                        "Es gibt keine \xDC"
                        "bernahme, die sich r\xFC"
                        "ckg\xE4ngig machen lie\xDF"
                        "e.");
            } else {
                // A run's proposal: never this machine or the like.
                *preview = backend.apply.preview(uuid, servers, false);
            }
        },
        [this, preview](std::exception_ptr failure) {
            if (failure)
                return showFailure(failure);
            preview_ = std::move(*preview);
            QStringList lines;
            for (const std::string& line : systemdns::ChangeLines(*preview_))
                lines << ShownText(line);
            ChangeLabel->setText(lines.join(QLatin1Char('\n')));
            MessageLabel->hide();
        });
}

// Rethrowing gives access to the message inside the exception_ptr. The change text is cleared, so
// a caller that wants it kept must set it again, as accept() does.
void ApplyDialog::showFailure(std::exception_ptr failure, const std::string& after) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        ChangeLabel->clear();
        MessageLabel->setText(ShownText(error.what() + after));
        MessageLabel->show();
    }
}

// Either button may be missing: once setStandardButtons() has put Close in place, button() returns
// null for Ok and Cancel.
void ApplyDialog::updateButtons() {
    // Enter acts only once Ok can: until then it does nothing, rather
    // than close the dialog through Cancel.
    if (QPushButton* ok = Buttons->button(QDialogButtonBox::Ok)) {
        ok->setEnabled(!busy_ && preview_.has_value());
        ok->setDefault(ok->isEnabled());
    }
    // A change under way is seen through to its end and its message.
    if (QPushButton* cancel = Buttons->button(QDialogButtonBox::Cancel)) {
        cancel->setEnabled(!acting_);
        cancel->setAutoDefault(false);
    }
}

void ApplyDialog::reject() {
    if (!acting_)
        QDialog::reject();
}

void ApplyDialog::closeEvent(QCloseEvent* event) {
    if (acting_)
        return event->ignore();
    QDialog::closeEvent(event);
}

void ApplyDialog::accept() {
    if (busy_)
        return;
    if (!preview_)
        return QDialog::reject();
    const systemdns::DnsApply::Preview preview = *preview_;
    const QString shown = ChangeLabel->text();
    // Set before inBackground(), which then leaves ChangeLabel alone and, through updateButtons(),
    // disables Cancel as well as Ok.
    acting_ = true;
    // polkit may ask for a password before NetworkManager answers.
    StatusLabel->setText(QString::fromUtf8("Warte auf Bestätigung …"));
    StatusLabel->show();
    MessageLabel->hide();
    auto warnings = std::make_shared<std::vector<std::string>>();
    inBackground(
        [mode = mode_, preview, warnings](Backend& backend) {
            if (mode == Mode::Undo)
                backend.apply.undo(preview);
            else
                *warnings = backend.apply.apply(preview);
        },
        [this, shown, warnings, preview](std::exception_ptr failure) {
            acting_ = false;
            StatusLabel->hide();
            ChangeLabel->setText(shown);
            if (!failure) {
                // Holds for both outcomes below. If warnings keep the dialog open, Close ends it
                // through reject(), so done() tells of the change where the dialog's result code
                // does not.
                done_ = true;
                doneLine_ = ShownText(systemdns::DoneLine(preview, mode_ == Mode::Undo));
                if (warnings->empty())
                    return QDialog::accept();
                // Done, but not as planned: the dialog stays to say so.
                QStringList lines;
                for (const std::string& warning : *warnings)
                    lines << ShownText(warning);
                MessageLabel->setText(QString::fromUtf8("Übernommen. ") +
                                      lines.join(QLatin1Char('\n')));
                MessageLabel->show();
                Buttons->setStandardButtons(QDialogButtonBox::Close);
                return;
            }
            // Only PartlyChanged tells the user that the connection may have been altered and how
            // to go back; other errors are shown with the note that nothing changed.
            try {
                std::rethrow_exception(failure);
            } catch (const systemdns::PartlyChanged&) {
                showFailure(failure,
                            ". Die Verbindung ist m\xF6glicherweise ge\xE4ndert; "
                            "\xBB\xDC"
                            "bernahme r\xFC"
                            "ckg\xE4ngig machen\xAB stellt den Stand davor wieder her.");
            } catch (...) {
                showFailure(failure, "; nichts ge\xE4ndert.");
            }
            ChangeLabel->setText(shown);
        });
}

}  // namespace ui
