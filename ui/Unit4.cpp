#include "Unit4.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>

#include "AnsiText.h"
#include "BackgroundCall.h"
#include "IoError.h"
#include "Measurement.h"
#include "Method.h"
#include "Rounds.h"
#include "RunKeeper.h"
#include "UpDown.h"
#include "UserTimer.h"
#include "dns/DnsMessage.h"
#include "stage.h"
#include "tls/TlsSession.h"

namespace ui {
namespace {

// Both bounds are in milliseconds and inclusive: 10 and 1000 pass Edit1Change, 9 and 1001 do not.
constexpr int kMinimumTimeout = 10;
constexpr int kMaximumTimeout = 1000;

}  // namespace

TForm4::TForm4(QWidget* parent)
    : FixedDialog(parent, "Form4", "Kavrosil", QSize(209, 449), QPoint(303, 310)) {
    GroupBox1 = Placed(new QGroupBox(" ICMP ", this), "GroupBox1", {8, 0, 193, 73});
    Label1 = Placed(new QLabel("Timeout:", GroupBox1), "Label1", {16, 40, 41, 13});
    Edit1 = Placed(new QLineEdit("0", GroupBox1), "Edit1", {64, 32, 73, 21});
    UpDown1 = Placed(new UpDown(Edit1, 0, 1000, GroupBox1), "UpDown1", {137, 32, 16, 21});
    TimeoutUnit = Placed(new QLabel("ms", GroupBox1), "TimeoutUnit", {158, 36, 24, 13});

    GroupBox2 = Placed(new QGroupBox(" DNSliste", this), "GroupBox2", {8, 80, 193, 101});
    CheckBox1 = Placed(new QCheckBox("Schreibe bereinigte Liste", GroupBox2), "CheckBox1",
                       {24, 24, 145, 17});
    CheckBox2 = Placed(new QCheckBox(QString::fromUtf8("Läufe im Verlauf speichern"), GroupBox2),
                       "CheckBox2", {24, 48, 161, 17});
    CheckBox2->setToolTip(QString::fromUtf8(
        "Jeder vollständige Lauf bleibt je Netz in verlauf.sqlite neben der Serverliste"));
    CheckBox3 = Placed(new QCheckBox(QString::fromUtf8("Täglich im Hintergrund messen"), GroupBox2),
                       "CheckBox3", {24, 72, 165, 17});

    // Every group above the buttons, which close the dialog.
    GroupBox3 = Placed(new QGroupBox(" Messung ", this), "GroupBox3", {8, 188, 193, 145});
    Label2 =
        Placed(new QLabel(QString::fromUtf8("Durchgänge:"), GroupBox3), "Label2", {16, 24, 65, 13});
    // Wide enough for "automatisch", the value below 1.
    SpinEdit1 = Placed(new QSpinBox(GroupBox3), "SpinEdit1", {88, 18, 97, 21});
    SpinEdit1->setRange(nameserver::kAutoRounds, nameserver::kMaxRounds);
    SpinEdit1->setSpecialValueText(QStringLiteral("automatisch"));
    Label2->setBuddy(SpinEdit1);
    RadioButton1 =
        Placed(new QRadioButton("ICMP-Echo", GroupBox3), "RadioButton1", {16, 48, 81, 17});
    RadioButton2 =
        Placed(new QRadioButton("DNS-Abfrage", GroupBox3), "RadioButton2", {96, 48, 89, 17});
    RadioButton1->setChecked(true);
    Label3 = Placed(new QLabel("Name:", GroupBox3), "Label3", {16, 80, 41, 13});
    Edit2 = Placed(new QLineEdit(GroupBox3), "Edit2", {64, 74, 121, 21});
    Edit2->setPlaceholderText(nameserver::kDefaultQueryName);
    Edit2->setEnabled(false);  // only a DNS query asks for a name
    Label3->setBuddy(Edit2);
    Label4 = Placed(new QLabel("Zertifikate:", GroupBox3), "Label4", {16, 100, 60, 13});
    Edit3 = Placed(new QLineEdit(GroupBox3), "Edit3", {16, 116, 137, 21});
    Edit3->setPlaceholderText(QString::fromUtf8("die des Systems"));
    Edit3->setToolTip(QString::fromUtf8(
        "PEM-Datei der Zertifizierungsstellen für DNS über TLS und HTTPS; leer: die des Systems"));
    Label4->setBuddy(Edit3);
    Button3 =
        Placed(new QPushButton(QString::fromUtf8("…"), GroupBox3), "Button3", {157, 116, 28, 21});
    Button3->setToolTip(QString::fromUtf8("Zertifikatsdatei wählen"));
    Button3->setAutoDefault(false);

    Button2 = addButton("Button2", "Abbruch", QRect(40, 341, 75, 25));
    Button1 = addButton("Button1", "Ok", QRect(120, 341, 75, 25));

    // A message wraps over as many lines as it needs, up to three.
    MessageLabel = Placed(new QLabel(this), "MessageLabel", {8, 372, 193, 52});
    MessageLabel->setWordWrap(true);
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    MessageLabel->setStyleSheet(QStringLiteral("color: #b00000"));

    StatusBar1 = addStatusBar({0, 430, 209, 19});

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    setTabOrder(Edit1, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, CheckBox3);
    setTabOrder(CheckBox3, SpinEdit1);
    setTabOrder(SpinEdit1, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, Button3);
    Button1->setFocus();

    connect(RadioButton2, &QRadioButton::toggled, Edit2, &QLineEdit::setEnabled);
    connect(RadioButton2, &QRadioButton::toggled, this, &TForm4::followMethodDefault);
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this] { roundsChosen_ = true; });
    connect(Edit1, &QLineEdit::textChanged, this, &TForm4::Edit1Change);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm4::chooseAuthorityFile);
}

void TForm4::showMessage(const QString& text) {
    MessageLabel->setText(text);
}

// Starts in the folder of the file now entered, so "/etc/ssl/ca.pem" opens "/etc/ssl", and in the
// home folder when the field is empty. A cancel leaves the field alone; whether the file is usable
// is checked at Ok.
void TForm4::chooseAuthorityFile() {
    const QString current = Edit3->text();
    const QString folder = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    QFileDialog dialog(this, QString::fromUtf8("Zertifikatsdatei wählen"), folder,
                       QString::fromUtf8("PEM-Zertifikate (*.pem *.crt);;Alle Dateien (*)"));
    dialog.setObjectName("AuthorityFileDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        Edit3->setText(dialog.selectedFiles().front());
}

// Returns true also when there was nothing to write, so that Run goes on to the next setting;
// false comes only from a failed write, whose reason whyNot takes.
bool TForm4::storeAuthorityFile(const std::string& file, std::string& whyNot) {
    // Written only when changed: a settings file without the key keeps
    // without it.
    const std::string chosen = stage::TrimSpaces(ToAnsi(Edit3->text()));
    // Both sides are trimmed, so blanks around the stored path do not count as a change. Clearing
    // a stored path does, and writes an empty value.
    if (chosen == stage::TrimSpaces(stage::ReadSetting(file, "Messung", "Zertifikate")))
        return true;
    return stage::WriteSetting(file, "Messung", "Zertifikate", chosen, &whyNot);
}

// The box is compared with the setting as the history code reads it, so a file that leaves the
// choice to the default is not touched while the box agrees with it.
bool TForm4::storeHistoryChoice(const std::string& file, std::string& whyNot) {
    // Written only when changed: keeping runs is the default.
    if (CheckBox2->isChecked() == history::ReadHistorySettings(file).keep)
        return true;
    return stage::WriteSetting(file, "Verlauf", "Speichern",
                               stage::BoolToSetting(CheckBox2->isChecked()), &whyNot);
}

bool TForm4::authorityFileAcceptable() {
    // Only a DNS query opens TLS; empty means the system's authorities.
    const std::string path = ToAnsi(Edit3->text());
    if (!RadioButton2->isChecked() || stage::TrimSpaces(path).empty())
        return true;
    // The path is tested trimmed, just as storeAuthorityFile writes it. With ICMP chosen this
    // point is not reached, and the path is stored untested.
    const net::AuthorityFile kind = net::CheckAuthorityFile(stage::TrimSpaces(path));
    if (kind == net::AuthorityFile::Usable)
        return true;
    showMessage(QString::fromUtf8("Zertifikatsdatei ") + Edit3->text() + QLatin1Char(' ') +
                FromAnsi(net::AuthorityFileFault(kind)) +
                QString::fromUtf8(" (Messung → Zertifikate)"));
    Edit3->setFocus();
    return false;
}

// Runs before the dialog is shown and again after a cancel. The setters fire the same signals as
// user input, so Edit1Change checks a loaded timeout too: an empty setting turns into "100".
void TForm4::loadSettings() {
    // Setting a text the field already holds is no change and runs no check.
    Edit1->setText(FromAnsi(stage::ReadSetting(stage::SettingsFileName(), "ICMP", "Timeout")));
    CheckBox1->setChecked(stage::SettingToBool(
        stage::ReadSetting(stage::SettingsFileName(), "DNSliste", "Bereinigte_Liste")));
    const bool dns = nameserver::MethodFromSetting(stage::ReadSetting(
                         stage::SettingsFileName(), "Messung", "Methode")) == net::Method::Dns;
    const std::string rounds =
        stage::ReadSetting(stage::SettingsFileName(), "Messung", "Durchgaenge");
    roundsStored_ = !rounds.empty();
    (dns ? RadioButton2 : RadioButton1)->setChecked(true);
    // Checking a radio button above may already have run followMethodDefault; this value is set
    // last and wins. The fallbacks are the same two that followMethodDefault uses.
    SpinEdit1->setValue(nameserver::RoundsFromSetting(
        rounds, dns ? nameserver::kAutoRounds : nameserver::kMinRounds));
    // setValue may just have raised this flag through valueChanged. Left raised, the load would
    // pass for the user's choice and the rounds would no longer follow the method.
    roundsChosen_ = false;
    // The stored name as it is, so that a faulty one can be mended; an
    // empty field stands for the default name.
    Edit2->setText(FromAnsi(
        stage::TrimSpaces(stage::ReadSetting(stage::SettingsFileName(), "Messung", "Name"))));
    CheckBox2->setChecked(history::ReadHistorySettings(stage::SettingsFileName()).keep);
    Edit3->setText(FromAnsi(stage::TrimSpaces(
        stage::ReadSetting(stage::SettingsFileName(), "Messung", "Zertifikate"))));
    StatusBar1->clearMessage();
    // The dialog is used again from run to run, so a message from an earlier refused Ok has to go.
    showMessage({});
}

// With no stored count, switching to DNS sets the rounds to automatic and switching back sets
// kMinRounds. Once the user has set a count, switching leaves it as it is.
void TForm4::followMethodDefault() {
    if (roundsStored_ || roundsChosen_)
        return;
    SpinEdit1->setValue(RadioButton2->isChecked() ? nameserver::kAutoRounds
                                                  : nameserver::kMinRounds);
    // The setValue above raised the flag if it changed the value; without this reset the rounds
    // would follow the method only once.
    roundsChosen_ = false;
}

bool TForm4::nameAcceptable() {
    // Echoes ask no name: a stored one that no query could ask is kept as it
    // is and stops nothing.
    if (!RadioButton2->isChecked())
        return true;
    // Trimmed as in Run's write, so a field of blanks counts as empty and stands for the default
    // name.
    const std::string name = stage::TrimSpaces(ToAnsi(Edit2->text()));
    if (name.empty() || net::dns::IsQueryableName(name))
        return true;
    showMessage(QString::fromUtf8("Kein gültiger Name für eine DNS-Abfrage (Messung → Name)"));
    Edit2->setFocus();
    return false;
}

void TForm4::Run() {
    loadSettings();
    askTimer();
    if (exec() == QDialog::Accepted) {
        // A value that cannot be stored is reported; the controls keep what
        // the user chose, for another try.
        const std::string file = stage::SettingsFileName();
        std::string whyNot;
        if (!stage::WriteSetting(file, "ICMP", "Timeout", ToAnsi(Edit1->text()), &whyNot) ||
            !stage::WriteSetting(file, "DNSliste", "Bereinigte_Liste",
                                 stage::BoolToSetting(CheckBox1->isChecked()), &whyNot) ||
            !stage::WriteSetting(file, "Messung", "Durchgaenge",
                                 nameserver::RoundsSetting(SpinEdit1->value()), &whyNot) ||
            !stage::WriteSetting(
                file, "Messung", "Methode",
                nameserver::MethodSetting(RadioButton2->isChecked() ? net::Method::Dns
                                                                    : net::Method::Icmp),
                &whyNot) ||
            !stage::WriteSetting(file, "Messung", "Name", stage::TrimSpaces(ToAnsi(Edit2->text())),
                                 &whyNot) ||
            !storeAuthorityFile(file, whyNot) || !storeHistoryChoice(file, whyNot)) {
            throw stage::FileError(stage::FileError::Action::Create, file, whyNot, true);
        }
        // Only a change the user made is sent, and only once the state was known.
        if (timerEnabled_ && CheckBox3->isEnabled() && CheckBox3->isChecked() != *timerEnabled_)
            switchTimer(CheckBox3->isChecked());
    } else {
        loadSettings();  // the controls show the stored values again
    }
}

void TForm4::askTimer() {
    timerEnabled_.reset();
    timerWhy_.clear();
    CheckBox3->setEnabled(false);
    CheckBox3->setToolTip(QString::fromUtf8("Frage den systemd-Benutzerdienst …"));
    // A manager that hangs must not hold the dialog: the answer comes when it comes.
    const int asked = ++timerAsked_;
    StartBackgroundCall([bus = userBus_, asked, dialog = QPointer<TForm4>(this)] {
        const systemdns::TimerState state = systemdns::ReadTimer(bus);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [dialog, state, asked] {
                // An answer to an earlier opening is no longer the question.
                if (!dialog || asked != dialog->timerAsked_)
                    return;
                QCheckBox* box = dialog->CheckBox3;
                if (!state.switchable) {
                    dialog->timerWhy_ = FromAnsi(state.why);
                    box->setChecked(false);
                    box->setToolTip(dialog->timerWhy_);
                    return;
                }
                dialog->timerEnabled_ = state.enabled;
                box->setChecked(state.enabled);
                box->setEnabled(true);
                box->setToolTip(
                    QString::fromUtf8(
                        "Misst einmal am Tag zu einer zufälligen Uhrzeit mit den gespeicherten "
                        "Einstellungen und hält nur den Lauf im Verlauf fest (%1)")
                        .arg(QString::fromLatin1(systemdns::kHistoryTimer)));
            },
            Qt::QueuedConnection);
    });
}

void TForm4::switchTimer(bool on) {
    StartBackgroundCall([bus = userBus_, on, dialog = QPointer<TForm4>(this)] {
        QString outcome;
        bool done = false;
        try {
            const systemdns::TimerState now = systemdns::SwitchTimer(on, bus);
            done = now.switchable && now.enabled == on;
            outcome = !now.switchable ? FromAnsi(now.why)
                      : now.enabled ? QString::fromUtf8("Tägliche Messung im Hintergrund ist an.")
                                    : QString::fromUtf8("Tägliche Messung im Hintergrund ist aus.");
        } catch (const std::exception& error) {
            outcome =
                QString::fromUtf8("Tägliche Messung nicht umgeschaltet: ") + FromAnsi(error.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [dialog, outcome, done] {
                if (dialog)
                    emit dialog->timerSwitched(outcome, done);
            },
            Qt::QueuedConnection);
    });
}

// Runs on each change of the text, typed, stepped by UpDown1 or loaded, and not just at Ok.
// Emptying the field or reaching 1001 therefore puts "100" there at once.
void TForm4::Edit1Change() {
    const auto parsed = stage::ParseInteger(ToAnsi(Edit1->text()));
    if (!parsed.ok() || parsed.value < kMinimumTimeout || parsed.value > kMaximumTimeout) {
        Edit1->setText("100");  // runs the check once more, and "100" passes
    }
}

// The name is checked first, so with two faults the user sees the one about the name. Without
// done(), exec() in Run keeps going and nothing is stored.
void TForm4::Button1Click() {
    if (!nameAcceptable() || !authorityFileAcceptable())
        return;
    done(QDialog::Accepted);
}

void TForm4::Button2Click() {
    done(QDialog::Rejected);
}

}  // namespace ui
