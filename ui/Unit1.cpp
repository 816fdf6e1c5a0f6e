#include "Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <ctime>

#include "AnsiText.h"
#include "ApplyDialog.h"
#include "BackgroundCall.h"
#include "ErrorReport.h"
#include "HistoryWindow.h"
#include "Measurement.h"
#include "NetworkIdentity.h"
#include "PanelProposal.h"
#include "ResolverListDialog.h"
#include "ResultsWindow.h"
#include "ServerList.h"
#include "TestRun.h"
#include "Unit2.h"
#include "Unit4.h"
#include "UserInput.h"
#include "stage.h"
#include "ueber.h"

namespace ui {
namespace {

constexpr int kClientWidth = 497;
constexpr int kClientHeight = 275;
constexpr int kStatusBarHeight = 19;
constexpr int kPanelWidth = 150;
// A person sees no more than one frame; the output box catches up once per frame.
constexpr int kFrameMs = 16;

// Why the run's proposal may not be set, or nothing: only a proposal the
// run tested as DNS, on a network that did not answer for the servers.
const char* ApplyRefusal(const RunResults& run) {
    if (!run.askedDns())
        return systemdns::kEchoRunRefusal;
    return run.summary.intercepted ? systemdns::kInterceptedRefusal : nullptr;
}

// Thrown through the run when the user stops it; deliberately no
// std::exception, which the run takes for a failed request.
struct RunStopped {};

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), echoClientFactory_(net::CreateRequestClient) {
    setObjectName("Form1");
    setWindowTitle(kApplicationTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    client->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
    setCentralWidget(client);

    Memo1 = Placed(new QPlainTextEdit(client), "Memo1", {8, 0, 481, 249});
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    ProgressBar1 = Placed(new QProgressBar(client), "ProgressBar1", {312, 224, 150, 17});
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(kStatusBarHeight);
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(StatusBar1);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setFixedWidth(kPanelWidth);
        // Entries come from lists off the web: a DoH path may hold "<".
        StatusPanels[i]->setTextFormat(Qt::PlainText);
        StatusPanels[i]->setFrameShape(QFrame::Panel);
        StatusPanels[i]->setFrameShadow(QFrame::Sunken);
        StatusBar1->addWidget(StatusPanels[i]);
    }
    setStatusBar(StatusBar1);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    Datei1 = MainMenu1->addMenu("&Datei");
    Datei1->setObjectName("Datei1");
    Beenden1 = Datei1->addAction("&Beenden", this, &TForm1::Beenden1Click);
    Beenden1->setObjectName("Beenden1");
    DNS1 = MainMenu1->addMenu("D&NS");
    DNS1->setObjectName("DNS1");
    Suche1 = DNS1->addAction("Suche DNS", this, &TForm1::Suche1Click);
    Suche1->setObjectName("Suche1");
    Ergebnisse1 = DNS1->addAction("&Ergebnisse", this, &TForm1::Ergebnisse1Click);
    Ergebnisse1->setObjectName("Ergebnisse1");
    Ergebnisse1->setEnabled(false);  // until a run has ended
    Verlauf1 = DNS1->addAction(QString::fromUtf8("&Verlauf…"), this, &TForm1::Verlauf1Click);
    Verlauf1->setObjectName("Verlauf1");
    VorschlagUebernehmen1 = DNS1->addAction(QString::fromUtf8("Vorschlag &übernehmen…"), this,
                                            &TForm1::VorschlagUebernehmen1Click);
    VorschlagUebernehmen1->setObjectName("VorschlagUebernehmen1");
    UebernahmeRueckgaengig1 = DNS1->addAction(QString::fromUtf8("Übernahme &rückgängig machen"),
                                              this, &TForm1::UebernahmeRueckgaengig1Click);
    UebernahmeRueckgaengig1->setObjectName("UebernahmeRueckgaengig1");
    connect(DNS1, &QMenu::aboutToShow, this, &TForm1::updateApplyCommands);
    DNS1->setToolTipsVisible(true);  // why the proposal cannot be set
    updateApplyCommands();
    Extras1 = MainMenu1->addMenu("E&xtras");
    Extras1->setObjectName("Extras1");
    NamserverlisteUpdate1 =
        Extras1->addAction("N&amserverliste Update", this, &TForm1::NamserverlisteUpdate1Click);
    NamserverlisteUpdate1->setObjectName("NamserverlisteUpdate1");
    Einstellungen1 = Extras1->addAction("Einstellungen", this, &TForm1::Einstellungen1Click);
    Einstellungen1->setObjectName("Einstellungen1");
    ResolverLaden1 = Extras1->addAction(QString::fromUtf8("&Verschlüsselte Resolver laden…"), this,
                                        &TForm1::ResolverLaden1Click);
    ResolverLaden1->setObjectName("ResolverLaden1");
    N1 = MainMenu1->addMenu("&?");
    N1->setObjectName("N1");
    ber1 = N1->addAction(QString::fromUtf8("Ü&ber"), this, &TForm1::ber1Click);
    ber1->setObjectName("ber1");

    setFixedSize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
    move(216, 259);
    // Once the caller has named the bus (tests do right after this).
    QTimer::singleShot(0, this, &TForm1::askWhetherSystemTakesDnsOverTls);
}

void TForm1::askWhetherSystemTakesDnsOverTls() {
    // Off the window's thread: a hung daemon must not block it. A run uses
    // what is known when it starts: whether a DNS over TLS server can be
    // set, and which network this is.
    StartBackgroundCall([bus = systemBus_, known = takesDnsOverTls_, network = network_] {
        *known = systemdns::TakesDnsOverTls(bus);
        const systemdns::NetworkIdentity found = systemdns::CurrentNetwork(bus);
        const std::lock_guard lock(network->mutex);
        network->known = nameserver::NetworkName{found.name, found.id, found.ssid};
    });
}

nameserver::NetworkName TForm1::knownNetwork() const {
    // Asked when the window opens and at each run's start, the answer comes
    // in milliseconds; the window never waits for it. Only a run that ends
    // before the first answer (NetworkManager hangs) is kept under no
    // network.
    const std::lock_guard lock(network_->mutex);
    return network_->known.value_or(nameserver::NetworkName{"unbekanntes Netz", "unbekannt", {}});
}

bool TForm1::networkKnown() const {
    const std::lock_guard lock(network_->mutex);
    return network_->known.has_value();
}

std::string TForm1::acrossRuns(const std::string& dns1) {
    if (!keeper_)
        return {};
    keeper_->setNetwork(knownNetwork());
    collecting_.summary.network = keeper_->network();
    const bool dns = collecting_.summary.measurement.method == net::Method::Dns;
    collecting_.summary.history =
        keeper_->acrossRuns(dns ? "dns" : "icmp", dns1, std::time(nullptr));
    return collecting_.summary.history ? collecting_.summary.history->line : std::string();
}

TForm1::~TForm1() = default;

void TForm1::setDialogs(TForm2* updateDialog, TForm4* settingsDialog, TFueber* aboutWindow) {
    Form2_ = updateDialog;
    Form4_ = settingsDialog;
    Fueber_ = aboutWindow;
    // The daily run's switch comes back after the dialog closed: a success
    // in the status line, anything else as an error.
    if (Form4_)
        connect(Form4_, &TForm4::timerSwitched, this, [this](const QString& outcome, bool done) {
            constexpr int kShownMs = 20000;
            if (done)
                StatusBar1->showMessage(outcome, kShownMs);
            else
                ReportError(this, std::runtime_error(outcome.toLocal8Bit().toStdString()));
        });
}

void TForm1::setEchoClientFactory(net::RequestClientFactory factory) {
    echoClientFactory_ = std::move(factory);
}

void TForm1::Beenden1Click() {
    close();
}

void TForm1::Suche1Click() {
    if (running_)
        return;
    running_ = true;
    askWhetherSystemTakesDnsOverTls();  // for the next run
    stopRequested_ = false;
    // The run keeps the user-interface thread, as every command does; while it
    // goes on the window still repaints and its output scrolls, Escape stops
    // it, and other input is dropped.
    qApp->installEventFilter(this);
    paintedProgress_ = -1;
    sinceRefresh_.start();
    collecting_ = RunResults();
    collecting_.started = QDateTime::currentDateTime();
    reachedText_.clear();
    phase_.clear();
    collectedWholeRun_ = false;
    // The run is kept in the history when it ends, under the network known
    // now; what goes wrong there is told after the run's own lines.
    std::vector<std::string> historyNotes;
    std::optional<history::RunKeeper> keeper;
    const history::HistorySettings kept = history::ReadHistorySettings(stage::SettingsFileName());
    if (kept.keep) {
        keeper.emplace(stage::DataDir() + history::kHistoryFile, knownNetwork(), kept.keptRuns,
                       [&historyNotes](const std::string& note) { historyNotes.push_back(note); });
        keeper_ = &*keeper;
        collecting_.summary.network = keeper->network();
    }
    const std::int64_t startedUtc = std::time(nullptr);
    QElapsedTimer took;
    took.start();
    // What a run writes is no edit to undo: a long list's lines would fill
    // the undo stack with as many steps.
    Memo1->setUndoRedoEnabled(false);
    std::exception_ptr failure;
    try {
        nameserver::RunResponseTest(*this, echoClientFactory_, stage::SettingsFileName(),
                                    stage::DataDir(), *takesDnsOverTls_);
    } catch (const RunStopped&) {
        // No evaluation, no checked list. The panels show the last finished
        // run again, as the results window and the apply dialog do.
        pendingOutput_.append(QStringLiteral("Abgebrochen."));
        hideProgress();
        showLastRunInPanels();
    } catch (...) {
        failure = std::current_exception();
    }
    // The run is over: nothing to count, nothing going on.
    reachedText_.clear();
    phase_.clear();
    showProgressText();
    if (keeper && collectedWholeRun_) {
        keeper->setNetwork(knownNetwork());
        collecting_.summary.network = keeper->network();
        keeper->keep(collecting_.summary, collecting_.entries, startedUtc, took.elapsed(),
                     stage::DataDir() + nameserver::kServerListFile);
    }
    keeper_ = nullptr;
    if (history_ && collectedWholeRun_)
        history_->refresh();
    for (const std::string& note : historyNotes)
        pendingOutput_.append(ShownText("Hinweis: " + note));
    flushOutput();
    Memo1->setUndoRedoEnabled(true);
    if (collectedWholeRun_)
        showRunResults();
    qApp->removeEventFilter(this);
    running_ = false;
    updateApplyCommands();
    // The error report is a dialog of its own, so it comes once input flows again.
    if (failure)
        RunReportingErrors(this, [&] { std::rethrow_exception(failure); });
    if (closeRequested_)
        close();
}

void TForm1::Ergebnisse1Click() {
    showInResultsWindow(lastRun_);
}

void TForm1::showInResultsWindow(const RunResults& run) {
    const bool last = &run == &lastRun_;
    if (!results_) {
        results_ = new ResultsWindow(this);
        results_->setResults(run);
    } else if (!last || !resultsShowLastRun_) {
        results_->setResults(run);
    }
    resultsShowLastRun_ = last;
    results_->show();
    results_->raise();
    results_->activateWindow();
}

void TForm1::Verlauf1Click() {
    if (!history_) {
        history_ = new HistoryWindow(stage::DataDir() + history::kHistoryFile, this);
        // A run of the history shows in the results window; the next run's
        // end brings the window back to it.
        connect(history_, &HistoryWindow::runOpened, this,
                [this](const RunResults& run) { showInResultsWindow(run); });
    }
    history_->preferNetwork(knownNetwork().id);
    history_->refresh();
    history_->show();
    history_->raise();
    history_->activateWindow();
}

void TForm1::updateApplyCommands() {
    const char* refusal = ApplyRefusal(lastRun_);
    VorschlagUebernehmen1->setEnabled(!running_ && !lastRun_.dns1().empty() && !refusal);
    const QString why = refusal && !lastRun_.dns1().empty() ? ShownText(refusal) : QString();
    VorschlagUebernehmen1->setToolTip(why);
    VorschlagUebernehmen1->setStatusTip(why);
    UebernahmeRueckgaengig1->setEnabled(
        !running_ && nameserver::FileExists(stage::DataDir() + systemdns::kUndoFile));
}

void TForm1::VorschlagUebernehmen1Click() {
    if (lastRun_.dns1().empty() || ApplyRefusal(lastRun_))
        return;
    std::vector<std::string> servers = {lastRun_.dns1()};
    if (!lastRun_.dns2().empty() && lastRun_.dns2() != lastRun_.dns1())
        servers.push_back(lastRun_.dns2());
    ApplyDialog dialog(this, ApplyDialog::Mode::Apply, servers, lastRun_.alternative(), systemBus_,
                       stage::DataDir() + systemdns::kUndoFile);
    dialog.setRunName(lastRun_.runName());
    dialog.exec();
    confirmChange(dialog);
    updateApplyCommands();
}

void TForm1::showLastRunInPanels() {
    const nameserver::RunSummary& last = lastRun_.summary;
    if (last.best.empty()) {
        StatusPanels[0]->clear();
        StatusPanels[1]->clear();
    } else {
        setPanelText(0, nameserver::PanelLine(0, last.best, last.bestMs));
        setPanelText(1, nameserver::PanelLine(1, last.second, last.secondMs));
    }
    repaintStatusBar();
}

// The status line says what an apply or undo did, as the command line does;
// the panels come back after a while.
void TForm1::confirmChange(const ApplyDialog& dialog) {
    constexpr int kShownMs = 20000;
    if (dialog.done() && !dialog.doneLine().isEmpty())
        StatusBar1->showMessage(dialog.doneLine(), kShownMs);
}

void TForm1::UebernahmeRueckgaengig1Click() {
    ApplyDialog dialog(this, ApplyDialog::Mode::Undo, {}, {}, systemBus_,
                       stage::DataDir() + systemdns::kUndoFile);
    dialog.exec();
    confirmChange(dialog);
    updateApplyCommands();
}

void TForm1::showRunResults() {
    lastRun_ = std::move(collecting_);
    Ergebnisse1->setEnabled(true);
    // An open results window follows the new run; a closed one gets it when
    // it opens.
    if (results_) {
        results_->setResults(lastRun_);
        resultsShowLastRun_ = true;
    }
}

void TForm1::ResolverLaden1Click() {
    if (!resolverDialog_)
        resolverDialog_ = new ResolverListDialog(this);
    resolverDialog_->exec();
}

void TForm1::NamserverlisteUpdate1Click() {
    if (Form2_)
        Form2_->exec();
}

void TForm1::Einstellungen1Click() {
    if (Form4_)
        RunReportingErrors(this, [this] { Form4_->Run(); });
}

void TForm1::ber1Click() {
    if (Fueber_)
        Fueber_->exec();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (running_) {
        // Stops the run, then ends the program.
        closeRequested_ = true;
        stopRequested_ = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (!running_ || !IsUserInput(*event))
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        stopRequested_ = true;
        return true;
    }
    return !ScrollsOutput(watched, *event);
}

bool TForm1::ScrollsOutput(QObject* watched, const QEvent& event) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    if (event.type() == QEvent::Wheel)
        return widget == Memo1 || Memo1->isAncestorOf(widget);
    // The scroll bars take the mouse; menus and everything else stay shut.
    const bool mouse =
        event.type() == QEvent::MouseButtonPress || event.type() == QEvent::MouseButtonRelease ||
        event.type() == QEvent::MouseMove || event.type() == QEvent::MouseButtonDblClick;
    return mouse &&
           (widget == Memo1->verticalScrollBar() || widget == Memo1->horizontalScrollBar() ||
            Memo1->verticalScrollBar()->isAncestorOf(widget));
}

void TForm1::clearOutput() {
    pendingOutput_.clear();
    Memo1->clear();
}

void TForm1::appendOutputLine(const std::string& text) {
    pendingOutput_.append(ShownText(text));
    keepWindowAlive();
}

void TForm1::setPanelText(int index, const std::string& text) {
    StatusPanels[index]->setText(ShownText(text));
}

void TForm1::repaintStatusBar() {
    StatusBar1->repaint();
}

void TForm1::setProgress(int position) {
    ProgressBar1->setValue(position);
}

void TForm1::showProgress() {
    ProgressBar1->show();
}

void TForm1::hideProgress() {
    ProgressBar1->hide();
}

void TForm1::repaintProgress() {
    // Only a changed position shows anything new.
    if (ProgressBar1->value() != paintedProgress_) {
        paintedProgress_ = ProgressBar1->value();
        ProgressBar1->repaint();
    }
    keepWindowAlive();
}

void TForm1::keepResponsive() {
    keepWindowAlive();
}

void TForm1::timeoutChosen(int ms) {
    collecting_.summary.timeoutMs = ms;
}

void TForm1::roundsChosen(int rounds) {
    collecting_.summary.rounds = rounds;
}

void TForm1::confidenceStated(const nameserver::Confidence& confidence) {
    collecting_.summary.confidence = confidence;
}

void TForm1::entriesAhead(std::size_t count) {
    collecting_.entries.reserve(count);
}

void TForm1::entriesReached(std::size_t done, std::size_t total) {
    reachedText_ = QStringLiteral("%1 / %2").arg(done).arg(total);
    showProgressText();
}

void TForm1::phaseChanged(const std::string& phase) {
    phase_ = ShownText(phase);
    showProgressText();
}

void TForm1::showProgressText() {
    // The bar counts the first round; the third panel says what the run
    // does meanwhile and after it, so that a full bar never looks hung.
    ProgressBar1->setFormat(reachedText_);
    ProgressBar1->setTextVisible(!reachedText_.isEmpty());
    StatusPanels[2]->setText(phase_);
    StatusPanels[2]->setToolTip(phase_);
}

void TForm1::entryTested(const EntryResult& result) {
    collecting_.entries.push_back(result);
}

void TForm1::measurementChosen(const net::Measurement& measurement) {
    collecting_.summary.measurement = measurement;
}

void TForm1::interceptionChecked(const Interception& result) {
    collecting_.summary.intercepted = result.intercepted;
    if (result.intercepted)
        collecting_.notices.push_back(result.warning);
}

void TForm1::pairChecked(const PairCheck& result) {
    collecting_.summary.pair = result;
    if (result.shared)
        collecting_.notices.push_back(result.note);
    if (!result.dnssecNote.empty())
        collecting_.notices.push_back(result.dnssecNote);
}

void TForm1::proposalMade(const std::string& best, std::uint32_t bestMs, const std::string& second,
                          std::uint32_t secondMs) {
    collecting_.summary.best = best;
    collecting_.summary.bestMs = bestMs;
    collecting_.summary.second = second;
    collecting_.summary.secondMs = secondMs;
    collectedWholeRun_ = true;
}

void TForm1::flushOutput() {
    if (pendingOutput_.isEmpty())
        return;
    Memo1->appendPlainText(pendingOutput_.join(QLatin1Char('\n')));
    pendingOutput_.clear();
}

void TForm1::keepWindowAlive() {
    if (!running_)
        return;
    if (sinceRefresh_.elapsed() >= kFrameMs) {
        flushOutput();
        QCoreApplication::processEvents();
        sinceRefresh_.restart();
    }
    if (stopRequested_)
        throw RunStopped{};
}

}  // namespace ui
