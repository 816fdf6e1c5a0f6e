#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "Measurement.h"
#include "RunKeeper.h"
#include "RunResults.h"
#include "TestRunView.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;

namespace ui {

class ApplyDialog;
class TForm2;
class TForm4;
class TFueber;
class HistoryWindow;
class ResolverListDialog;
class ResultsWindow;

// The main window: the output box, the status panels with the proposal, the
// progress bar and the menu with the program's commands; it keeps the last
// run's results for the results window.
class TForm1 : public QMainWindow, public nameserver::TestRunView {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void setDialogs(TForm2* updateDialog, TForm4* settingsDialog, TFueber* aboutWindow);
    // Lets tests script the echoes; the real ICMP client is the default.
    void setEchoClientFactory(net::RequestClientFactory factory);

    // nameserver::TestRunView
    void clearOutput() override;
    void appendOutputLine(const std::string& text) override;
    void setPanelText(int index, const std::string& text) override;
    void repaintStatusBar() override;
    void setProgress(int position) override;
    void showProgress() override;
    void hideProgress() override;
    void repaintProgress() override;
    void keepResponsive() override;
    void timeoutChosen(int ms) override;
    void roundsChosen(int rounds) override;
    void confidenceStated(const nameserver::Confidence& confidence) override;
    std::string acrossRuns(const std::string& dns1) override;
    void entriesAhead(std::size_t count) override;
    void entriesReached(std::size_t done, std::size_t total) override;
    void phaseChanged(const std::string& phase) override;
    void entryTested(const EntryResult& result) override;
    void measurementChosen(const net::Measurement& measurement) override;
    void interceptionChecked(const Interception& result) override;
    void pairChecked(const PairCheck& result) override;
    void proposalMade(const std::string& best, std::uint32_t bestMs, const std::string& second,
                      std::uint32_t secondMs) override;

    // Whether the system has said which network this is.
    bool networkKnown() const;
    // The network runs are kept under, as last found.
    nameserver::NetworkName knownNetwork() const;

    // The results window, once "Ergebnisse" has opened it.
    ResultsWindow* resultsWindow() const { return results_; }
    // The history window, once "Verlauf" has opened it.
    HistoryWindow* historyWindow() const { return history_; }
    // The resolver list's dialog, once its command has opened it.
    ResolverListDialog* resolverDialog() const { return resolverDialog_; }

    QPlainTextEdit* Memo1;
    QStatusBar* StatusBar1;
    QLabel* StatusPanels[3];
    QProgressBar* ProgressBar1;
    QMenuBar* MainMenu1;
    QMenu* Datei1;
    QMenu* DNS1;
    QMenu* Extras1;
    QMenu* N1;
    QAction* Beenden1;
    QAction* Suche1;
    QAction* Ergebnisse1;
    QAction* Verlauf1;
    QAction* VorschlagUebernehmen1;    // enabled after a run with a proposal
    QAction* UebernahmeRueckgaengig1;  // enabled while an apply can be undone
    QAction* NamserverlisteUpdate1;
    QAction* Einstellungen1;
    QAction* ResolverLaden1;  // the signed list of encrypted resolvers
    QAction* ber1;

public slots:
    void Beenden1Click();
    void Suche1Click();
    void Ergebnisse1Click();
    void Verlauf1Click();
    void VorschlagUebernehmen1Click();
    void UebernahmeRueckgaengig1Click();
    void NamserverlisteUpdate1Click();
    void Einstellungen1Click();
    void ResolverLaden1Click();
    void ber1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Whether `event` on `watched` scrolls the output box, which a run allows.
    bool ScrollsOutput(QObject* watched, const QEvent& event) const;

public:
    // The D-Bus address NetworkManager is asked on; the system bus when empty.
    void setSystemBusForTesting(std::string address) { systemBus_ = std::move(address); }

private:
    void flushOutput();
    void updateApplyCommands();
    void askWhetherSystemTakesDnsOverTls();
    void confirmChange(const ApplyDialog& dialog);
    void showLastRunInPanels();
    void showProgressText();
    QString reachedText_;  // "123 / 469"
    QString phase_;        // what the run does after its first round
    std::string systemBus_;
    // Whether apply could set a DNS over TLS server: the pair check offers
    // one as DNS2 only then. Shared with the thread that asks.
    // The network runs are kept under, as last found; shared with the
    // thread that asks.
    struct KnownNetwork {
        std::mutex mutex;
        std::optional<nameserver::NetworkName> known;
    };
    std::shared_ptr<KnownNetwork> network_ = std::make_shared<KnownNetwork>();
    history::RunKeeper* keeper_ = nullptr;  // while a run is kept
    std::shared_ptr<std::atomic<bool>> takesDnsOverTls_ =
        std::make_shared<std::atomic<bool>>(false);
    void showRunResults();
    void keepWindowAlive();

    TForm2* Form2_ = nullptr;
    TForm4* Form4_ = nullptr;
    TFueber* Fueber_ = nullptr;
    net::RequestClientFactory echoClientFactory_;

    ResultsWindow* results_ = nullptr;
    HistoryWindow* history_ = nullptr;
    ResolverListDialog* resolverDialog_ = nullptr;  // made when first asked for
    bool resultsShowLastRun_ = true;                // not a run opened from the history
    // Shows `run` in the results window, opening it when needed.
    void showInResultsWindow(const RunResults& run);
    // What the run going on has found so far, and what the last one found.
    RunResults collecting_;
    bool collectedWholeRun_ = false;
    RunResults lastRun_;

    bool running_ = false;
    bool closeRequested_ = false;
    bool stopRequested_ = false;  // Escape or closing during a run
    QStringList pendingOutput_;
    QElapsedTimer sinceRefresh_;
    int paintedProgress_ = -1;
};

}  // namespace ui
