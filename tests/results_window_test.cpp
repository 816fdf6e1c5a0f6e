// The results window on the offscreen platform, after real runs of the main
// window on scripted echoes.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDir>
#include <QFont>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QValueAxis>
#include <cstdlib>
#include <functional>
#include <sstream>

#include <QSet>
#include "CommandLineMain.h"
#include "FrozenColumn.h"
#include "QtPrinters.h"
#include "ResultsChart.h"
#include "ResultsModel.h"
#include "ResultsWindow.h"
#include "ScriptedEcho.h"
#include "Unit1.h"
#include "WindowTest.h"

using namespace testing_support;
using Script = std::map<std::string, std::deque<EchoOutcome>>;
using Col = ui::ResultsModel::Column;

namespace {

// 25 servers answering 3 times, 10.0.0.<i> with its median at 7 + 3·i ms,
// in a shuffled list order that makes 10.0.0.1 DNS1 and 10.0.0.2, which it
// displaced, DNS2; then one unreliable, one silent and one faulty entry.
class ResultsWindowTest : public WindowTest {
protected:
    ResultsWindowTest() {
        std::string list;
        for (int i = 0; i < 25; ++i) {
            const int at = (i * 7 + 3) % 25;  // a permutation of 0..24
            const std::string host = "10.0.0." + std::to_string(at + 1);
            const auto median = static_cast<std::uint32_t>(10 + 3 * at);
            script_[host] = {EchoOutcome::Reply(median + 1), EchoOutcome::Reply(median),
                             EchoOutcome::Reply(median - 1)};
            list += host + "\r\n";
        }
        script_["10.0.1.1"] = {EchoOutcome::Reply(1), EchoOutcome::Silent(), EchoOutcome::Silent()};
        list += "10.0.1.1\r\nkaputt\r\n10.0.1.2\r\n";
        dir_.write("nameserver.txt", list);
        dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n[Messung]\r\nDurchgaenge=3\r\n");
    }

    void runSearch() {
        form_.setEchoClientFactory(ScriptedEchoFactory(script_, std::make_shared<EchoLog>()));
        form_.Suche1->trigger();
    }

    ui::ResultsWindow* openResults() {
        form_.Ergebnisse1->trigger();
        return form_.resultsWindow();
    }

    // The view's cells of one column, top to bottom.
    static QStringList column(const ui::ResultsWindow& window, int column) {
        QStringList cells;
        const auto* model = window.ResultsTable->model();
        for (int row = 0; row < model->rowCount(); ++row)
            cells << model->index(row, column).data().toString();
        return cells;
    }

    Script script_;
    ui::TForm1 form_;
};

TEST_F(ResultsWindowTest, MenuItemFollowsSucheDnsAndWaitsForARun) {
    const QList<QAction*> items = form_.DNS1->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0], form_.Suche1);
    EXPECT_EQ(items[1], form_.Ergebnisse1);
    EXPECT_EQ(items[2], form_.Verlauf1);
    EXPECT_EQ(items[3], form_.VorschlagUebernehmen1);
    EXPECT_EQ(items[4], form_.UebernahmeRueckgaengig1);
    EXPECT_EQ(form_.Ergebnisse1->text(), "&Ergebnisse");
    EXPECT_FALSE(form_.Ergebnisse1->isEnabled());
    form_.show();
    runSearch();
    EXPECT_TRUE(form_.Ergebnisse1->isEnabled());
}

TEST_F(ResultsWindowTest, TableSortsByTimeWithAnsweredServersFirst) {
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(window->isVisible());
    // Named by the run it shows.
    EXPECT_TRUE(window->windowTitle().contains(
        QRegularExpression("^Ergebnisse des Laufs von \\d\\d:\\d\\d$")))
        << window->windowTitle().toStdString();
    EXPECT_FALSE(window->isModal());

    const auto* model = window->ResultsTable->model();
    ASSERT_EQ(model->rowCount(), 28);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Server", "Vorschlag", "Status", "Zeit (ms)", "Min", "Max",
                                    "Ungecacht (ms)", "Verlust", "Grund", "Protokoll",
                                    "Verbindung (ms)", "Handshake (ms)", "Betreiber", "Netz",
                                    "Land", QString::fromUtf8("DNSSEC geprüft"), "DNSSEC (Liste)",
                                    QString::fromUtf8("Zuverlässigkeit"), "Angaben (Liste)"}));

    const QStringList servers = column(*window, 0);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(servers[i], QString("10.0.0.%1").arg(i + 1)) << i;
    // The unreliable server's 1 ms does not put it before the answered ones.
    EXPECT_EQ(servers.mid(25), (QStringList{"10.0.1.1", "10.0.1.2", "kaputt"}));
    EXPECT_EQ(column(*window, Col::Status).mid(24),
              (QStringList{"beantwortet", QString::fromUtf8("unzuverlässig"), "keine Antwort",
                           "fehlerhaft"}));
    EXPECT_EQ(column(*window, Col::Time).first(3), (QStringList{"10", "13", "16"}));
    EXPECT_EQ(column(*window, Col::Min).first(1), QStringList{"9"});
    EXPECT_EQ(column(*window, Col::Max).first(1), QStringList{"11"});
    EXPECT_EQ(column(*window, Col::Loss).mid(25), (QStringList{"2 von 3", "3 von 3", ""}));

    // Any column sorts; the server column by name, then back by time.
    window->ResultsTable->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(column(*window, 0).first(1), QStringList{"kaputt"});
    // Addresses by their value: 10.0.0.9 before 10.0.0.10.
    window->ResultsTable->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(column(*window, 0).mid(8, 3), (QStringList{"10.0.0.9", "10.0.0.10", "10.0.0.11"}));
    window->ResultsTable->sortByColumn(Col::Loss, Qt::DescendingOrder);
    EXPECT_EQ(column(*window, 0).first(2), (QStringList{"kaputt", "10.0.1.2"}));
}

TEST_F(ResultsWindowTest, ChartShowsTheTwentyFastestWithTheProposalMarked) {
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);

    const auto series = window->chart()->series();
    // The bars, then each bar's spread of its three times.
    ASSERT_EQ(series.size(), 21);
    const auto* bars = qobject_cast<QHorizontalStackedBarSeries*>(series[0]);
    ASSERT_NE(bars, nullptr);
    for (int row = 0; row < 20; ++row) {
        const auto* spread = qobject_cast<QLineSeries*>(series[row + 1]);
        ASSERT_NE(spread, nullptr);
        ASSERT_EQ(spread->count(), 2);
        // The fastest, 10.0.0.1, on top: 9 to 11 ms.
        const double median = 10 + 3 * (19 - row);
        EXPECT_EQ(spread->at(0), QPointF(median - 1, row)) << row;
        EXPECT_EQ(spread->at(1), QPointF(median + 1, row)) << row;
    }
    // Three times each, 9 to 11 ms against 12 to 14 ms: even times that do
    // not overlap would come about by chance one run in twenty, so the
    // ranking is not sure.
    EXPECT_EQ(
        window->ConfidenceLabel->text(),
        "Sicherheit: DNS1 und DNS2 liegen gleichauf (innerhalb von 7 ms); 1 weiterer Server ist "
        "nicht von ihnen zu unterscheiden.");
    EXPECT_TRUE(window->ConfidenceLabel->isVisible());
    const auto axes = window->chart()->axes(Qt::Vertical);
    ASSERT_EQ(axes.size(), 1);
    const QStringList categories = qobject_cast<QBarCategoryAxis*>(axes[0])->categories();
    ASSERT_EQ(categories.size(), 20);
    // The fastest is drawn on top, which is the axis's last category.
    EXPECT_EQ(categories.last(), "10.0.0.1 (10 ms)");
    EXPECT_EQ(categories.first(), "10.0.0.20 (67 ms)");

    EXPECT_EQ(form_.StatusPanels[0]->text(), "DNS1: 10.0.0.1@10");
    EXPECT_EQ(form_.StatusPanels[1]->text(), "DNS2: 10.0.0.2@13");

    // Each server's bar lies in exactly one set: DNS1 and DNS2 in theirs.
    std::map<QString, QString> setOf;
    for (const QBarSet* set : bars->barSets()) {
        ASSERT_EQ(set->count(), 20);
        for (int i = 0; i < set->count(); ++i) {
            if (set->at(i) > 0) {
                EXPECT_EQ(setOf.count(categories[i]), 0u) << categories[i].toStdString();
                setOf[categories[i]] = set->label();
            }
        }
    }
    EXPECT_EQ(setOf.size(), 20u);
    for (const auto& [category, set] : setOf) {
        const QString expected = category == "10.0.0.1 (10 ms)"   ? ui::kDns1SetName
                                 : category == "10.0.0.2 (13 ms)" ? ui::kDns2SetName
                                                                  : ui::kOtherSetName;
        EXPECT_EQ(set, expected) << category.toStdString();
    }
}

TEST_F(ResultsWindowTest, CtrlCCopiesTheSelectedRowsAsTabSeparatedText) {
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(window->isVisible());
    window->ResultsTable->setFocus();
    window->ResultsTable->selectRow(0);
    QTest::keyClick(window->ResultsTable, Qt::Key_Down, Qt::ShiftModifier);
    QApplication::clipboard()->clear();
    QTest::keySequence(window->ResultsTable, QKeySequence::Copy);
    const QString copied = QApplication::clipboard()->text();
    ASSERT_TRUE(copied.startsWith("Server\tVorschlag\tStatus\t")) << copied.toStdString();
    EXPECT_EQ(copied.mid(copied.indexOf('\n') + 1),
              "10.0.0.1\tDNS1\tbeantwortet\t10\t9\t11\t0 von 3\tICMP\n"
              "10.0.0.2\tDNS2\tbeantwortet\t13\t12\t14\t0 von 3\tICMP\n");
}

TEST_F(ResultsWindowTest, SavedCsvAndJsonAreTheCommandLinesForTheSameRun) {
    form_.show();
    // The JSON names the network, which the window asks for off its thread.
    QTRY_VERIFY(form_.networkKnown());
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    QString proposed;
    window->setSaveAnswerForTesting([&](const QString& name) -> std::optional<QString> {
        proposed = name;
        return QString::fromStdString(dir_.file("saved.csv"));
    });
    window->SaveButton->click();
    // The home folder first, then the folder last saved to.
    EXPECT_EQ(proposed, QDir::home().filePath("lumidra-ergebnisse.csv"));
    window->SaveButton->click();
    EXPECT_EQ(proposed, QString::fromStdString(dir_.file("lumidra-ergebnisse.csv")));
    EXPECT_TRUE(reports_.isEmpty()) << reports_.join("\n").toStdString();

    std::ostringstream out, err;
    EXPECT_EQ(
        cli::RunCommandLine({"test", "--format", "csv"},
                            ScriptedEchoFactory(script_, std::make_shared<EchoLog>()), out, err),
        cli::kExitProposal);
    EXPECT_EQ(dir_.read("saved.csv"), out.str());
    EXPECT_EQ(
        out.str().substr(0, out.str().find('\r')),
        "entry,status,ms,min_ms,max_ms,lost,rounds,transport,connect_ms,handshake_ms,reopened,"
        "uncached_ms,operator,as_number,country,dnssec,reliability,dnssec_verdict,dnssec_ede");

    // A ".json" file gets the command line's JSON document.
    window->setSaveAnswerForTesting([&](const QString&) -> std::optional<QString> {
        return QString::fromStdString(dir_.file("saved.JSON"));
    });
    window->SaveButton->click();
    std::ostringstream json;
    cli::RunCommandLine({"test", "--format", "json"},
                        ScriptedEchoFactory(script_, std::make_shared<EchoLog>()), json, err);
    EXPECT_EQ(dir_.read("saved.JSON"), json.str());
    EXPECT_NE(json.str().find("\"proposal\""), std::string::npos);

    // A file that cannot be written is reported, and nothing is left behind.
    window->setSaveAnswerForTesting([&](const QString&) -> std::optional<QString> {
        return QString::fromStdString(dir_.file("no-such-folder/saved.csv"));
    });
    window->SaveButton->click();
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_TRUE(reports_[0].startsWith("Die Ergebnisse konnten nicht in "))
        << reports_[0].toStdString();
    EXPECT_FALSE(dir_.exists("no-such-folder"));
}

TEST_F(ResultsWindowTest, ANewRunRefreshesTheOpenWindow) {
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->ResultsTable->model()->rowCount(), 28);

    dir_.write("nameserver.txt", "10.0.0.3\r\n10.0.0.2\r\n");
    runSearch();
    EXPECT_EQ(column(*window, 0), (QStringList{"10.0.0.2", "10.0.0.3"}));
    const auto axes = window->chart()->axes(Qt::Vertical);
    ASSERT_EQ(axes.size(), 1);
    EXPECT_EQ(qobject_cast<QBarCategoryAxis*>(axes[0])->categories().size(), 2);
}

TEST_F(ResultsWindowTest, KeyboardReachesEveryControlAndEscapeCloses) {
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(window->isVisible());
    QWidget* next = window->ResultsTable->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, window->SaveButton);
    EXPECT_EQ(window->SaveButton->nextInFocusChain(), window->CloseButton);
    EXPECT_EQ(window->SaveButton->text(), QString::fromUtf8("&Speichern…"));

    // Ctrl+1 sorts by server, again in the other direction; Ctrl+4 by the
    // fourth column shown, the time.
    // A shortcut reaches only the active window; the main window may take
    // activation back late on a busy machine, so a key goes again, after
    // activating the window anew, until it has acted.
    const QHeaderView* header = window->ResultsTable->horizontalHeader();
    const auto sortedBy = [&](int column, Qt::SortOrder order) {
        return [=] {
            return header->sortIndicatorSection() == column &&
                   header->sortIndicatorOrder() == order;
        };
    };
    const auto press = [&](Qt::Key key, const std::function<bool()>& acted) {
        for (int attempt = 0; attempt < 10 && !acted(); ++attempt) {
            window->activateWindow();
            // The window's own flag may say so before the application does,
            // and the application decides where a shortcut goes.
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
            QTest::keyClick(window->ResultsTable, key, Qt::ControlModifier);
        }
    };
    press(Qt::Key_1, sortedBy(Col::Server, Qt::AscendingOrder));
    EXPECT_EQ(header->sortIndicatorSection(), Col::Server);
    EXPECT_EQ(column(*window, 0).first(2), (QStringList{"10.0.0.1", "10.0.0.2"}));
    press(Qt::Key_1, sortedBy(Col::Server, Qt::DescendingOrder));
    EXPECT_EQ(column(*window, 0).first(1), QStringList{"kaputt"});
    press(Qt::Key_4, sortedBy(Col::Time, Qt::AscendingOrder));
    EXPECT_EQ(column(*window, Col::Time).first(1), QStringList{"10"});

    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
}

// A run by DNS query: the servers that replied without a usable answer
// keep their times and come after the answered ones, each in its words;
// only answered servers are charted.
TEST_F(ResultsWindowTest, DnsStatusesShowWithTheirTimesAfterTheAnsweredServers) {
    using net::DnsVerdict;
    script_ = {{"10.0.2.1", {EchoOutcome::Dns(DnsVerdict::Refused, 1, 5)}},
               {"10.0.2.2", {EchoOutcome::Dns(DnsVerdict::Answered, 20)}},
               {"10.0.2.3", {EchoOutcome::Dns(DnsVerdict::Redirects, 2)}},
               {"10.0.2.4", {EchoOutcome::Dns(DnsVerdict::Failed, 3, 2)}},
               {"10.0.2.5", {EchoOutcome::Silent()}}};
    dir_.write("nameserver.txt", "10.0.2.1\r\n10.0.2.2\r\n10.0.2.3\r\n10.0.2.4\r\n10.0.2.5\r\n");
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n[Messung]\r\nMethode=DNS\r\n");
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(column(*window, 0),
              (QStringList{"10.0.2.2", "10.0.2.3", "10.0.2.4", "10.0.2.1", "10.0.2.5"}));
    EXPECT_EQ(column(*window, Col::Status),
              (QStringList{"beantwortet", "leitet um", "Fehler", "verweigert", "keine Antwort"}));
    EXPECT_EQ(column(*window, Col::Time), (QStringList{"20", "2", "3", "1", ""}));
    const auto axes = window->chart()->axes(Qt::Vertical);
    ASSERT_EQ(axes.size(), 1);
    EXPECT_EQ(qobject_cast<QBarCategoryAxis*>(axes[0])->categories(),
              QStringList{"10.0.2.2 (20 ms)"});
}

// The uncached time and the details kept beside the list show in their
// columns, and the uncached column sorts the measured times first.
TEST_F(ResultsWindowTest, UncachedTimesAndServerDetailsShowInTheirColumns) {
    script_ = {{"10.0.5.1", {EchoOutcome::Resolved(20, 70)}},
               {"10.0.5.2", {EchoOutcome::Resolved(30, 40)}},
               {"10.0.5.3", {EchoOutcome::Silent()}}};
    dir_.write("nameserver.txt", "10.0.5.1\r\n10.0.5.2\r\n10.0.5.3\r\n");
    dir_.write("nameserver_details.csv",
               "ip,as_number,as_org,country_id,dnssec,reliability\r\n"
               "10.0.5.1,64500,Beispiel Netz,DE,true,0.95\r\n"
               "10.0.5.3,64501,Telef\xC3\xB3nica,AT,false,0.5\r\n");
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n[Messung]\r\nMethode=DNS\r\n");
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(column(*window, Col::Server), (QStringList{"10.0.5.1", "10.0.5.2", "10.0.5.3"}));
    // DNS2, the fastest other server, shares DNS1's network.
    EXPECT_TRUE(window->NoticeLabel->text().contains("10.0.5.0/24"))
        << window->NoticeLabel->text().toStdString();
    EXPECT_EQ(column(*window, Col::Uncached), (QStringList{"70", "40", ""}));
    // The details file is UTF-8, shown as it is.
    EXPECT_EQ(column(*window, Col::Operator),
              (QStringList{"Beispiel Netz", "", QString::fromUtf8("Telef\xC3\xB3nica")}));
    EXPECT_EQ(column(*window, Col::Network), (QStringList{"AS64500", "", "AS64501"}));
    EXPECT_EQ(column(*window, Col::Country), (QStringList{"DE", "", "AT"}));
    EXPECT_EQ(column(*window, Col::Dnssec), (QStringList{"ja", "", "nein"}));
    EXPECT_EQ(column(*window, Col::Reliability), (QStringList{"95 %", "", "50 %"}));
    EXPECT_TRUE(window->ResultsTable->isColumnHidden(Col::Claims)) << "no list claims anything";
    window->ResultsTable->sortByColumn(Col::Uncached, Qt::AscendingOrder);
    EXPECT_EQ(column(*window, Col::Server), (QStringList{"10.0.5.2", "10.0.5.1", "10.0.5.3"}));

    // What the list of encrypted resolvers says of an entry comes before
    // what the address's source says: its section's name and its claims.
    dir_.write("nameserver_resolvers.csv",
               "entry,name,dnssec,no_logs,no_filter\r\n"
               "10.0.5.2,beispiel-resolver,true,true,false\r\n"
               "10.0.5.1,anderer,false,false,true\r\n");
    runSearch();
    window->ResultsTable->sortByColumn(Col::Server, Qt::AscendingOrder);
    EXPECT_EQ(
        column(*window, Col::Operator),
        (QStringList{"anderer", "beispiel-resolver", QString::fromUtf8("Telef\xC3\xB3nica")}));
    EXPECT_EQ(column(*window, Col::Dnssec), (QStringList{"nein", "ja", "nein"}));
    EXPECT_EQ(column(*window, Col::Claims),
              (QStringList{"protokolliert, kein Filter", "keine Protokolle, filtert", ""}));
    EXPECT_FALSE(window->ResultsTable->isColumnHidden(Col::Claims));
}

// A network that answers DNS itself is named above the table.
TEST_F(ResultsWindowTest, AnInterceptingNetworkIsNamedAboveTheTable) {
    script_ = {{"192.0.2.1", {EchoOutcome::Dns(net::DnsVerdict::Failed, 1, 3)}},
               {"10.0.6.1", {EchoOutcome::Resolved(20, 70)}}};
    dir_.write("nameserver.txt", "10.0.6.1\r\n");
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n[Messung]\r\nMethode=DNS\r\n");
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY(window->NoticeLabel->isVisible());
    EXPECT_EQ(window->NoticeLabel->text(),
              QString::fromUtf8("Warnung: Dieses Netz fängt DNS-Anfragen ab: 192.0.2.1 antwortete "
                                "nach 1ms (NXDOMAIN), obwohl dort kein DNS-Server sein kann."));
}

// An entry listed twice is charted once: the axis takes each label once, so
// a second bar of the same label would shift DNS1's bar off its label.
TEST_F(ResultsWindowTest, AnEntryListedTwiceIsChartedOnceWithItsMark) {
    script_ = {{"10.0.4.1", {EchoOutcome::Reply(10)}}, {"10.0.4.2", {EchoOutcome::Reply(20)}}};
    dir_.write("nameserver.txt", "10.0.4.2\r\n10.0.4.1\r\n10.0.4.1\r\n");
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    const auto axes = window->chart()->axes(Qt::Vertical);
    ASSERT_EQ(axes.size(), 1);
    const QStringList categories = qobject_cast<QBarCategoryAxis*>(axes[0])->categories();
    EXPECT_EQ(categories, (QStringList{"10.0.4.2 (20 ms)", "10.0.4.1 (10 ms)"}));
    const auto* bars = qobject_cast<QHorizontalStackedBarSeries*>(window->chart()->series()[0]);
    for (const QBarSet* set : bars->barSets()) {
        ASSERT_EQ(set->count(), categories.size());
        if (set->label() == ui::kDns1SetName) {
            EXPECT_EQ(set->at(1), 10);
        }
        if (set->label() == ui::kDns2SetName) {
            EXPECT_EQ(set->at(0), 20);
        }
    }
}

// Encrypted servers show how they were asked and what their connection's
// opening took; a plain one shows its transport alone.
TEST_F(ResultsWindowTest, EncryptedServersShowTheirTransportConnectAndHandshake) {
    script_ = {{"10.0.3.1#dot.test", {EchoOutcome::Opened(12, 11'500, 12'250)}},
               {"https://10.0.3.2/dns-query", {EchoOutcome::Opened(30, 29'000, 31'040)}},
               {"10.0.3.3", {EchoOutcome::Dns(net::DnsVerdict::Answered, 20)}}};
    dir_.write("nameserver.txt", "10.0.3.1#dot.test\r\nhttps://10.0.3.2/dns-query\r\n10.0.3.3\r\n");
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n[Messung]\r\nMethode=DNS\r\n");
    form_.show();
    runSearch();
    ui::ResultsWindow* window = openResults();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(column(*window, 0),
              (QStringList{"10.0.3.1#dot.test", "10.0.3.3", "https://10.0.3.2/dns-query"}));
    EXPECT_EQ(column(*window, Col::Transport), (QStringList{"DoT", "UDP", "DoH"}));
    EXPECT_EQ(column(*window, Col::Connect), (QStringList{"11,5", "", "29,0"}));
    EXPECT_EQ(column(*window, Col::Handshake), (QStringList{"12,3", "", "31,0"}));
    // The handshake column sorts the known times first, the faster first.
    window->ResultsTable->sortByColumn(Col::Handshake, Qt::AscendingOrder);
    EXPECT_EQ(column(*window, Col::Transport), (QStringList{"DoT", "DoH", "UDP"}));
}

// A fixed result set read at a glance: DNS1 and DNS2 marked (bold, and a
// column of their own) whatever the sort, also where a tie put another
// server first; each failure's reason in its column and as the row's
// tooltip; German decimals; no column that no row fills; the server column
// kept in view when the table scrolls sideways; round chart ticks.
TEST(ResultsAtAGlance, ProposalReasonsDecimalsColumnsAndTicks) {
    using Status = nameserver::TestRunView::EntryStatus;
    using Transport = nameserver::TestRunView::Transport;
    ui::RunResults results;
    const auto row = [](std::string entry, Status status, std::uint32_t ms,
                        nameserver::TestRunView::Transport transport, std::string reason = {}) {
        nameserver::TestRunView::EntryResult result;
        result.entry = std::move(entry);
        result.status = status;
        result.ms = result.minMs = result.maxMs = ms;
        result.rounds = 3;
        result.transport = transport;
        result.setReason(std::move(reason));
        return result;
    };
    results.entries = {row("10.0.0.9", Status::Answered, 12, Transport::Dot),
                       row("10.0.0.1", Status::Answered, 12, Transport::Udp),
                       row("10.0.0.2", Status::Answered, 138, Transport::Udp),
                       row("10.0.0.3", Status::TlsFailed, 0, Transport::Dot,
                           "Zertifikat f\xFCr einen anderen Namen")};
    results.entries[0].handshakeUs = 11'500;
    // Measured DNSSEC beside the list's claim, which one server's belies.
    using nameserver::DnssecVerdict;
    results.entries[0].dnssec = DnssecVerdict::Validates;
    results.entries[0].setDnssecEde(6, "signature crypto failed");
    results.entries[1].dnssec = DnssecVerdict::None;
    results.entries[1].setDetails(std::make_shared<const nameserver::ServerDetails>(
        nameserver::ServerDetails{"", std::nullopt, "", true, std::nullopt}));
    results.entries[2].dnssec = DnssecVerdict::Permissive;
    // The ranking put the second of two equal times first.
    results.summary.best = "10.0.0.1";
    results.summary.second = "10.0.0.9";
    // The statement's "1 weiterer Server" is marked where it stands.
    results.summary.confidence = nameserver::Confidence{};
    results.summary.confidence->indistinguishable = 1;
    results.summary.confidence->indistinguishableTexts = {"10.0.0.2"};
    ui::ResultsWindow window;
    window.setResults(results);
    window.show();
    const QAbstractItemModel* model = window.ResultsTable->model();
    QStringList servers, proposals, reasons;
    for (int r = 0; r < model->rowCount(); ++r) {
        servers << model->index(r, Col::Server).data().toString();
        proposals << model->index(r, Col::Proposal).data().toString();
        reasons << model->index(r, Col::Reason).data().toString();
        const bool marked = proposals.last().startsWith("DNS");
        EXPECT_EQ(model->index(r, Col::Time).data(Qt::FontRole).value<QFont>().bold(), marked) << r;
    }
    EXPECT_EQ(servers, (QStringList{"10.0.0.9", "10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(proposals, (QStringList{"DNS2", "DNS1", "gleichauf", ""}));
    EXPECT_EQ(reasons.last(), QString::fromUtf8("Zertifikat für einen anderen Namen"));
    EXPECT_EQ(model->index(3, Col::Status).data(Qt::ToolTipRole).toString(), reasons.last());
    window.ResultsTable->sortByColumn(Col::Proposal, Qt::AscendingOrder);
    EXPECT_EQ(model->index(0, Col::Server).data().toString(), "10.0.0.1");
    EXPECT_EQ(model->index(1, Col::Handshake).data().toString(), "11,5");
    window.ResultsTable->sortByColumn(Col::Validation, Qt::AscendingOrder);
    QStringList validation;
    for (int r = 0; r < model->rowCount(); ++r)
        validation << model->index(r, Col::Validation).data().toString();
    EXPECT_EQ(validation, (QStringList{QString::fromUtf8("prüft, Signatur ungültig erkannt"),
                                       QString::fromUtf8("lässt durch"),
                                       QString::fromUtf8("prüft nicht (Liste: ja)"), ""}));
    EXPECT_EQ(model->index(0, Col::Validation).data(Qt::ToolTipRole).toString().left(6),
              QStringLiteral("EDE 6 "));
    window.ResultsTable->sortByColumn(Col::Proposal, Qt::AscendingOrder);
    if (const char* shots = std::getenv("LUMIDRA_SCREENSHOTS")) {
        window.resize(1500, 300);
        window.ResultsTable->clearSelection();
        window.Split->setSizes({1180, 320});
        QApplication::processEvents();
        window.grab().save(QString::fromLocal8Bit(shots) + "/results-dnssec.png");
    }

    // The list's details and the uncached times are nobody's: hidden.
    for (const int column :
         {Col::Uncached, Col::Connect, Col::Operator, Col::Network, Col::Country, Col::Reliability})
        EXPECT_TRUE(window.ResultsTable->isColumnHidden(column)) << column;
    for (const int column : {Col::Server, Col::Proposal, Col::Reason, Col::Handshake})
        EXPECT_FALSE(window.ResultsTable->isColumnHidden(column)) << column;

    // Scrolled to the far right, the server column is still where it was.
    window.resize(400, 400);
    QScrollBar* sideways = window.ResultsTable->horizontalScrollBar();
    sideways->setValue(sideways->maximum());
    ASSERT_GT(sideways->maximum(), 0);
    QTRY_VERIFY(window.FrozenServerColumn->isVisible());
    EXPECT_LE(window.FrozenServerColumn->x(), 2);
    EXPECT_EQ(window.FrozenServerColumn->width(), window.ResultsTable->columnWidth(Col::Server));
    EXPECT_EQ(window.FrozenServerColumn->model()->index(0, 0).data().toString(), "10.0.0.1");

    const auto* time = qobject_cast<QValueAxis*>(window.chart()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->tickInterval(), 50);
    EXPECT_EQ(time->max(), 150);
}

// Long entries that shorten to the same text still get labels of their
// own, each with its time in view, so that no bar shifts off its label.
TEST(ResultsAtAGlance, ChartLabelsStayDistinct) {
    const std::string start = "https://resolver.example.net/";
    const std::string end = "/dns-query-with-a-long-path";
    std::vector<ui::ChartBar> bars = {{start + "eu/filter" + end, 12},
                                      {start + "us/filter" + end, 12},
                                      {start + "as/filter" + end, 12},
                                      {"9.9.9.9", 13}};
    const QStringList labels = ui::BarLabels(bars);
    ASSERT_EQ(labels.size(), 4);
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), 4)
        << labels.join(" | ").toStdString();
    for (const QString& label : labels)
        EXPECT_TRUE(label.endsWith(QStringLiteral(" ms)"))) << label.toStdString();
    EXPECT_TRUE(labels[0].contains(QChar(0x2026))) << labels[0].toStdString();
    EXPECT_EQ(labels[3], QStringLiteral("9.9.9.9 (13 ms)"));
}

// Round steps for the time axis.
TEST(ResultsAtAGlance, TickStepsAreRound) {
    const std::pair<double, double> cases[] = {{138, 50}, {1, 0.2},   {9, 2},      {12, 5},
                                               {46, 10},  {480, 100}, {1000, 200}, {2400, 500}};
    for (const auto& [longest, step] : cases)
        EXPECT_DOUBLE_EQ(ui::RoundTickStep(longest), step) << longest;
}

// Long entries (DoH URLs, DNS stamps) leave the times in view: at the
// window's sizes, the time column and at least five columns show beside
// the capped server column, and every bar keeps a label with its time.
TEST(ResultsWithLongEntries, TheTimesAndTheChartLabelsStayInView) {
    using Status = nameserver::TestRunView::EntryStatus;
    using Transport = nameserver::TestRunView::Transport;
    for (const int length : {15, 60, 120}) {
        ui::RunResults results;
        for (int i = 0; i < 12; ++i) {
            // Alike at both ends, apart in the middle, as stamps of one
            // operator are.
            std::string entry = "https://dns.example/" + std::to_string(i) + "/";
            entry = entry.substr(0, static_cast<std::size_t>(length) / 2);
            entry += std::to_string(i);
            while (entry.size() < static_cast<std::size_t>(length) - 10)
                entry += 'x';
            entry += "/dns-query";
            entry = entry.substr(entry.size() - static_cast<std::size_t>(length));
            nameserver::TestRunView::EntryResult result;
            result.entry = entry;
            result.status = i == 11 ? Status::TlsFailed : Status::Answered;
            result.ms = static_cast<std::uint32_t>(10 + i);
            result.minMs = result.ms - 1;
            result.maxMs = result.ms + 2;
            result.rounds = 3;
            result.transport = Transport::Doh;
            result.connectUs = 2'000;
            result.handshakeUs = 4'000;
            if (i == 11)
                result.setReason("Zertifikat f\xFCr einen anderen Namen");
            results.entries.push_back(result);
        }
        results.summary.best = results.entries[0].entry;
        results.summary.second = results.entries[1].entry;
        for (const int width : {760, 1152}) {
            const std::string what =
                std::to_string(length) + " characters, " + std::to_string(width) + " px";
            ui::ResultsWindow window;
            window.resize(width, window.height());
            window.setResults(results);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            QApplication::processEvents();

            const QHeaderView* header = window.ResultsTable->horizontalHeader();
            const int viewport = window.ResultsTable->viewport()->width();
            const auto inView = [&](int column) {
                const int left = header->sectionViewportPosition(column);
                return !window.ResultsTable->isColumnHidden(column) && left >= 0 &&
                       left + header->sectionSize(column) <= viewport;
            };
            int shown = 0;
            for (int column = 0; column < Col::ColumnCount; ++column)
                shown += inView(column);
            EXPECT_TRUE(inView(Col::Time)) << what;
            EXPECT_GE(shown, 5) << what;
            EXPECT_LE(header->sectionSize(Col::Server), 260) << what;
            const QModelIndex first = window.ResultsTable->model()->index(0, Col::Server);
            EXPECT_EQ(first.data(Qt::ToolTipRole).toString().left(length), first.data().toString())
                << what << ": the whole entry as the tooltip";

            // What the chart draws: each bar's label keeps its time.
            QStringList labels;
            for (QGraphicsItem* item : window.ResultsChartView->scene()->items()) {
                if (const auto* text = dynamic_cast<QGraphicsTextItem*>(item))
                    labels << text->toPlainText();
                else if (const auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item))
                    labels << simple->text();
            }
            int timed = 0;
            for (const QString& label : labels) {
                EXPECT_NE(label.trimmed(), QString(QChar(0x2026))) << what;
                EXPECT_NE(label.trimmed(), "...") << what;
                timed += label.contains(QRegularExpression("\\(\\d+ ms\\)$"));
            }
            // Each bar charted, as many as rows fit, has its label.
            const auto* axis =
                qobject_cast<QBarCategoryAxis*>(window.chart()->axes(Qt::Vertical).constFirst());
            ASSERT_NE(axis, nullptr);
            EXPECT_GE(axis->count(), 3) << what;
            EXPECT_EQ(timed, axis->count()) << what << ": " << labels.join(" | ").toStdString();
            if (const char* shots = std::getenv("LUMIDRA_SCREENSHOTS");
                shots && length == 120 && width == 1152)
                window.grab().save(QString::fromLocal8Bit(shots) + "/results-long-entry.png");
        }
    }
}

}  // namespace
