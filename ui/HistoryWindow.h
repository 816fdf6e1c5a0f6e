#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileSaver.h"
#include "HistoryStore.h"
#include "RunResults.h"

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

namespace ui {

// The runs kept on one network over time: a chooser of the networks, a
// chart of the per-run times of the newest proposal's two servers and of
// up to eight more that the user ticks (each run's lowest to highest time
// drawn around its median), and the table of the runs, newest first. A
// double click on a run shows it in the results window.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    // Reads the history kept in `historyFile`.
    explicit HistoryWindow(std::string historyFile, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // The network to show at the next refresh, where it has runs: the one
    // the program is on, as the window opens.
    void preferNetwork(const std::string& id) {
        preferred_ = id;
        preferNext_ = true;
    }

    // Reads the history anew, keeping the network chosen (unless one is
    // preferred) and the servers ticked where they are still there.
    void refresh();

    // The entries the chart shows, in the order of its series.
    const std::vector<std::string>& chartedEntries() const { return charted_; }

    // Lets tests answer the file dialogs: the chosen file, or nothing for
    // "Abbrechen".
    void setSaveAnswerForTesting(FileSaver::Answer answer) {
        saver_.setAnswerForTesting(std::move(answer));
    }

    // How many servers the user may tick beside the proposal's two.
    static constexpr int kTickedServers = 8;

    QComboBox* NetworkChooser;
    QListWidget* ServerChooser;  // checkable; DNS1 and DNS2 ticked for good
    QChartView* HistoryChartView;
    QTableWidget* RunsTable;
    QLabel* MessageLabel;  // what could not be read or done; hidden when all is well
    QPushButton* ChartButton;
    QPushButton* CsvButton;
    QPushButton* CloseButton;

    QChart* chart() const;

signals:
    // A run of the table, read back whole, to be shown in the results window.
    void runOpened(const ui::RunResults& run);

public slots:
    void ChartButtonClick();
    void CsvButtonClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showNetwork();
    void fillServerChooser(const std::optional<history::RunRecord>& newest);
    void serverTicked(QListWidgetItem* item);
    void refillChart();
    void openRun(int row);
    void showMessage(const QString& text);
    // Opens the history for reading; nothing when none is kept yet.
    std::unique_ptr<history::HistoryStore> openStore();
    // Asks where to save `name` and writes `bytes` there; a failure is told
    // in the window.
    void save(const QString& title, const QString& name, const QString& filter,
              const QString& suffix, const std::function<QByteArray()>& bytes, const QString& what);

    std::string historyFile_;
    std::string preferred_;
    bool preferNext_ = false;
    std::vector<history::StoredRun> runs_;  // the chosen network's, as the table shows them
    std::string dns1_, dns2_;               // the newest run's proposal
    std::vector<std::string> ticked_;       // the user's choice beside it, in ticking order
    std::vector<std::string> charted_;
    bool filling_ = false;  // the chooser is being filled: its changes are not the user's
    FileSaver saver_;
};

}  // namespace ui
