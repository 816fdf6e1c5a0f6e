// The history window on the offscreen platform, over a real history file
// in the program's folder and the main window's real runs on scripted
// echoes.

#include <gtest/gtest.h>

#include <QAction>
#include <QAreaSeries>
#include <QChart>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "HistoryStore.h"
#include "HistoryText.h"
#include "HistoryWindow.h"
#include "QtPrinters.h"
#include "ResultsModel.h"
#include "ResultsWindow.h"
#include "ScriptedEcho.h"
#include "Unit1.h"
#include "WindowTest.h"
#include "stage.h"

using namespace testing_support;
using Status = nameserver::TestRunView::EntryStatus;

namespace {

constexpr std::int64_t kFirstRun = 1'766'000'000;  // December 2025
constexpr std::int64_t kHour = 3600;

nameserver::TestRunView::EntryResult Answered(std::string entry, std::uint32_t ms) {
    nameserver::TestRunView::EntryResult result;
    result.entry = std::move(entry);
    result.status = Status::Answered;
    result.ms = ms;
    result.minMs = ms - 1;
    result.maxMs = ms + 3;
    result.rounds = 3;
    result.transport = nameserver::TestRunView::Transport::Icmp;
    return result;
}

// A run on `network` in which 10.0.0.<i> answered in 10 + i + `slower` ms,
// so that 10.0.0.1 and 10.0.0.2 are its proposal.
history::RunRecord KeptRun(std::int64_t started, const std::string& network, int servers,
                           std::uint32_t slower = 0) {
    history::RunRecord run;
    run.startedUtc = started;
    run.durationMs = 700;
    run.network = {network, "uuid-" + network, {}};
    run.method = "icmp";
    run.rounds = 3;
    run.roundsUsed = 3;
    run.timeoutMs = 200;
    run.listFile = "nameserver.txt";
    run.version = "0.98";
    for (int i = 1; i <= servers; ++i)
        run.entries.push_back(
            Answered("10.0.0." + std::to_string(i), static_cast<std::uint32_t>(10 + i) + slower));
    nameserver::TestRunView::EntryResult silent;
    silent.entry = "10.0.9.9";
    silent.status = Status::NoAnswer;
    silent.rounds = 3;
    silent.lost = 3;
    run.entries.push_back(silent);
    run.listEntries = static_cast<int>(run.entries.size());
    run.dns1 = "10.0.0.1";
    run.dns2 = "10.0.0.2";
    run.confidence = "DNS1 ist sicher schneller.";
    return run;
}

class HistoryWindowTest : public WindowTest {
protected:
    std::string historyFile() const { return stage::DataDir() + history::kHistoryFile; }

    // Three runs at home, an hour apart, the newest last; one at the office
    // before them.
    void seed() {
        history::HistoryStore store(historyFile());
        store.store(KeptRun(kFirstRun - 10 * kHour, "B\xC3\xBCro", 3));
        const std::uint32_t slower[] = {3, 0, 5};  // evenings are slower
        for (int i = 0; i < 3; ++i)
            store.store(KeptRun(kFirstRun + i * kHour, "Heim", 12, slower[i]));
    }

    ui::HistoryWindow* openHistory() {
        form_.Verlauf1->trigger();
        ui::HistoryWindow* window = form_.historyWindow();
        EXPECT_NE(window, nullptr);
        return window;
    }

    static QStringList lineNames(QChart& chart) {
        QStringList names;
        for (QAbstractSeries* series : chart.series()) {
            if (series->type() == QAbstractSeries::SeriesTypeLine)
                names << series->name();
        }
        return names;
    }

    ui::TForm1 form_;
};

TEST_F(HistoryWindowTest, TheMenuItemFollowsErgebnisse) {
    const QList<QAction*> items = form_.DNS1->actions();
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items[1], form_.Ergebnisse1);
    EXPECT_EQ(items[2], form_.Verlauf1);
    EXPECT_EQ(form_.Verlauf1->text(), QString::fromUtf8("&Verlauf…"));
    EXPECT_TRUE(form_.Verlauf1->isEnabled()) << "the history is there before any run";
}

// A network's runs in the table, newest first; the newest proposal's two in
// the chart with each run's spread; up to eight more ticked, not a ninth.
TEST_F(HistoryWindowTest, ANetworksRunsAndTheProposalOverTime) {
    seed();
    form_.show();
    ui::HistoryWindow* window = openHistory();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Verlauf");

    ASSERT_EQ(window->NetworkChooser->count(), 2);
    EXPECT_EQ(window->NetworkChooser->currentText(), QString::fromUtf8("Heim (3 Läufe)"))
        << "the network run on last comes first";
    EXPECT_EQ(window->NetworkChooser->itemText(1), QString::fromUtf8("Büro (1 Lauf)"));

    QTableWidget* runs = window->RunsTable;
    ASSERT_EQ(runs->rowCount(), 3);
    QStringList headers;
    for (int column = 0; column < runs->columnCount(); ++column)
        headers << runs->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, (QStringList{"Beginn", "Methode", QString::fromUtf8("Durchgänge"), "DNS1",
                                    "DNS2", QString::fromUtf8("Einträge")}));
    EXPECT_EQ(runs->item(0, 0)->text(), QDateTime::fromSecsSinceEpoch(kFirstRun + 2 * kHour)
                                            .toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    EXPECT_EQ(runs->item(0, 1)->text(), "ICMP-Echo");
    EXPECT_EQ(runs->item(0, 3)->text(), "10.0.0.1");
    EXPECT_EQ(runs->item(0, 5)->text(), "13");

    // The proposal is charted and cannot be unticked; the others can.
    EXPECT_EQ(window->chartedEntries(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    QListWidget* servers = window->ServerChooser;
    ASSERT_EQ(servers->count(), 12) << "the servers that answered in the newest run";
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(servers->item(row)->checkState(), Qt::Checked);
        EXPECT_FALSE(servers->item(row)->flags() & Qt::ItemIsUserCheckable);
    }
    EXPECT_TRUE(servers->item(0)->text().endsWith(QString::fromUtf8("– DNS1")));
    EXPECT_EQ(lineNames(*window->chart()), (QStringList{"10.0.0.1", "10.0.0.2"}));
    int spreads = 0;
    for (QAbstractSeries* series : window->chart()->series()) {
        if (auto* line = qobject_cast<QLineSeries*>(series)) {
            EXPECT_EQ(line->count(), 3) << "one point a run";
        } else if (auto* area = qobject_cast<QAreaSeries*>(series)) {
            ++spreads;
            ASSERT_EQ(area->upperSeries()->count(), 3);
            EXPECT_GT(area->upperSeries()->at(0).y(), area->lowerSeries()->at(0).y());
        }
    }
    EXPECT_EQ(spreads, 2);
    if (const char* shots = std::getenv("LUMIDRA_SCREENSHOTS")) {
        servers->item(2)->setCheckState(Qt::Checked);
        window->RunsTable->selectRow(0);
        QTest::qWait(200);  // the legend is laid out on a later turn
        window->grab().save(QString::fromLocal8Bit(shots) + "/history-window.png");
        servers->item(2)->setCheckState(Qt::Unchecked);
    }

    for (int row = 2; row < 10; ++row)
        servers->item(row)->setCheckState(Qt::Checked);
    EXPECT_EQ(window->chartedEntries().size(), 10u);
    EXPECT_FALSE(window->MessageLabel->isVisible());
    servers->item(10)->setCheckState(Qt::Checked);
    EXPECT_EQ(servers->item(10)->checkState(), Qt::Unchecked) << "a ninth is refused";
    EXPECT_EQ(window->chartedEntries().size(), 10u);
    EXPECT_TRUE(window->MessageLabel->isVisible());
    EXPECT_TRUE(window->MessageLabel->text().contains(QString::fromUtf8("Höchstens acht")));
    servers->item(2)->setCheckState(Qt::Unchecked);
    servers->item(10)->setCheckState(Qt::Checked);
    EXPECT_EQ(window->chartedEntries().back(), "10.0.0.11");
    EXPECT_EQ(lineNames(*window->chart()).size(), 10);

    window->NetworkChooser->setCurrentIndex(1);
    EXPECT_EQ(runs->rowCount(), 1);
    EXPECT_EQ(servers->count(), 3);
    EXPECT_EQ(window->chartedEntries().size(), 2u) << "ticks belong to the network";
}

// Activating a row shows a kept run in the results window, named by its day;
// a run of the main window then brings the new run to both windows.
TEST_F(HistoryWindowTest, AKeptRunOpensInTheResultsWindowAndANewRunShowsInBoth) {
    seed();
    dir_.write("nameserver.txt", "127.0.0.1\r\n127.0.0.2\r\n");
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n");
    form_.setEchoClientFactory(ScriptedEchoFactory(
        {{"127.0.0.1", {EchoOutcome::Reply(30)}}, {"127.0.0.2", {EchoOutcome::Reply(20)}}},
        std::make_shared<EchoLog>()));
    form_.show();
    QTRY_VERIFY(form_.networkKnown());
    ui::HistoryWindow* window = openHistory();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(window->isVisible());
    ASSERT_EQ(window->RunsTable->rowCount(), 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Activated as a double click or the Enter key activates it.
    window->RunsTable->setCurrentCell(2, 0);
    QTest::keyClick(window->RunsTable, Qt::Key_Return);
    ui::ResultsWindow* results = form_.resultsWindow();
    ASSERT_NE(results, nullptr);
    QTRY_VERIFY(results->isVisible());
    EXPECT_EQ(results->windowTitle(),
              "Ergebnisse des Laufs vom " +
                  QDateTime::fromSecsSinceEpoch(kFirstRun).toString("dd.MM.yyyy, HH:mm"));
    const auto& shown = results->model()->results();
    ASSERT_EQ(shown.entries.size(), 13u);
    EXPECT_EQ(shown.dns1(), "10.0.0.1");
    EXPECT_EQ(shown.summary.bestMs, 14u);
    EXPECT_EQ(shown.entries.back().status, Status::NoAnswer);
    EXPECT_TRUE(results->ConfidenceLabel->text().contains("DNS1 ist sicher schneller."));
    EXPECT_FALSE(form_.Ergebnisse1->isEnabled()) << "no run of this session yet";

    form_.Suche1->trigger();
    const std::string here = form_.knownNetwork().id;
    const int at = window->NetworkChooser->findData(QString::fromStdString(here));
    ASSERT_GE(at, 0) << "the new run's network is offered";
    EXPECT_TRUE(window->NetworkChooser->itemText(at).endsWith("(1 Lauf)"));
    EXPECT_EQ(window->NetworkChooser->currentText(), QString::fromUtf8("Heim (3 Läufe)"))
        << "the network chosen stays";
    EXPECT_EQ(results->model()->results().dns1(), "127.0.0.2") << "the new run is shown";
    EXPECT_TRUE(results->windowTitle().contains(QRegularExpression("von \\d\\d:\\d\\d$")));

    // Opened again, the window starts on the network the program is on.
    window->close();
    form_.Verlauf1->trigger();
    QTRY_VERIFY(window->isVisible());
    EXPECT_EQ(window->NetworkChooser->currentIndex(), at);
    ASSERT_EQ(window->RunsTable->rowCount(), 1);
    EXPECT_EQ(window->RunsTable->item(0, 3)->text(), "127.0.0.2");
}

TEST_F(HistoryWindowTest, TheChartSavesAsPngAndTheRunsAsCsv) {
    seed();
    form_.show();
    ui::HistoryWindow* window = openHistory();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(window->isVisible());
    std::string answer = dir_.file("bild.png");
    window->setSaveAnswerForTesting([&](const QString&) { return QString::fromStdString(answer); });

    window->ChartButton->click();
    ASSERT_TRUE(dir_.exists("bild.png"));
    EXPECT_EQ(dir_.read("bild.png").substr(0, 8), "\x89PNG\r\n\x1A\n");

    answer = dir_.file("laeufe.csv");
    window->CsvButton->click();
    history::HistoryStore store(historyFile());
    EXPECT_EQ(dir_.read("laeufe.csv"), history::RunsCsv(store.runs("uuid-Heim")));
    EXPECT_EQ(dir_.read("laeufe.csv").substr(0, 12), "id,started,n");

    // A folder that is not there: said in the window, nothing written.
    answer = dir_.file("fehlt/bild.png");
    window->ChartButton->click();
    EXPECT_TRUE(window->MessageLabel->isVisible());
    EXPECT_TRUE(window->MessageLabel->text().contains(QString::fromStdString(answer)))
        << window->MessageLabel->text().toStdString();
    EXPECT_FALSE(dir_.exists("fehlt"));
}

TEST_F(HistoryWindowTest, WithoutAHistoryTheWindowSaysSoAndStartsNone) {
    form_.show();
    ui::HistoryWindow* window = openHistory();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(window->isVisible());
    EXPECT_TRUE(window->MessageLabel->text().startsWith(
        QString::fromUtf8("Noch kein Lauf im Verlauf gespeichert")))
        << window->MessageLabel->text().toStdString();
    EXPECT_EQ(window->NetworkChooser->count(), 0);
    EXPECT_EQ(window->RunsTable->rowCount(), 0);
    EXPECT_FALSE(window->ChartButton->isEnabled());
    EXPECT_FALSE(window->CsvButton->isEnabled());
    EXPECT_FALSE(dir_.exists("verlauf.sqlite"));
}

}  // namespace
