#include "HistoryWindow.h"

#include <sys/stat.h>

#include <QAreaSeries>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <climits>
#include <cmath>

#include "AnsiText.h"
#include "HistoryText.h"
#include "ResultsChart.h"
#include "Rounds.h"
#include "StoredRun.h"

namespace ui {
namespace {

using Status = nameserver::TestRunView::EntryStatus;

constexpr int kEntryRole = Qt::UserRole;  // an item's entry, as its bytes
constexpr int kRunRole = Qt::UserRole;    // a table row's run id

// The series' colours: DNS1 and DNS2 as in the results chart, then a
// palette that stays apart from both.
QColor SeriesColour(std::size_t index) {
    static const QColor palette[] = {QColor(0x2e, 0x7d, 0x32), QColor(0x15, 0x65, 0xc0),
                                     QColor(0xef, 0x6c, 0x00), QColor(0x6a, 0x1b, 0x9a),
                                     QColor(0xc6, 0x28, 0x28), QColor(0x00, 0x83, 0x8f),
                                     QColor(0x8d, 0x6e, 0x63), QColor(0xad, 0x14, 0x57),
                                     QColor(0x55, 0x8b, 0x2f), QColor(0x45, 0x5a, 0x64)};
    return palette[index % std::size(palette)];
}

// An entry as a legend or a list names it: whole up to a point, then cut in
// its middle.
QString ShortEntry(const std::string& entry) {
    constexpr int kLongest = 40;
    const QString text = ShownText(entry);
    if (text.size() <= kLongest)
        return text;
    return text.left(kLongest / 2 - 1) + QString::fromUtf8("…") + text.right(kLongest / 2 - 1);
}

QString LocalStart(std::int64_t utc) {
    return QDateTime::fromSecsSinceEpoch(utc).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString RoundsCell(const history::StoredRun& run) {
    if (run.rounds == nameserver::kAutoRounds)
        return QStringLiteral("automatisch (%1)").arg(run.roundsUsed);
    return QString::number(run.rounds);
}

}  // namespace

HistoryWindow::HistoryWindow(std::string historyFile, QWidget* parent)
    : QWidget(parent, Qt::Window), historyFile_(std::move(historyFile)) {
    setObjectName("HistoryWindow");
    setWindowTitle(QStringLiteral("Verlauf"));
    resize(1100, 720);

    auto* networkLabel = new QLabel(QStringLiteral("&Netz:"), this);
    NetworkChooser = new QComboBox(this);
    NetworkChooser->setObjectName("NetworkChooser");
    NetworkChooser->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    networkLabel->setBuddy(NetworkChooser);
    connect(NetworkChooser, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_)
            showNetwork();
    });

    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName("MessageLabel");
    MessageLabel->setWordWrap(true);
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    MessageLabel->hide();

    ServerChooser = new QListWidget(this);
    ServerChooser->setObjectName("ServerChooser");
    ServerChooser->setToolTip(
        QString::fromUtf8("DNS1 und DNS2 des neuesten Laufs stehen immer im Diagramm; bis zu "
                          "acht weitere Server lassen sich dazu ankreuzen."));
    ServerChooser->setTextElideMode(Qt::ElideMiddle);
    connect(ServerChooser, &QListWidget::itemChanged, this, &HistoryWindow::serverTicked);

    HistoryChartView = new QChartView(new QChart, this);
    HistoryChartView->setObjectName("HistoryChart");
    HistoryChartView->setRenderHint(QPainter::Antialiasing);
    HistoryChartView->setMinimumSize(420, 280);

    RunsTable = new QTableWidget(0, 6, this);
    RunsTable->setObjectName("RunsTable");
    RunsTable->setHorizontalHeaderLabels({QStringLiteral("Beginn"), QStringLiteral("Methode"),
                                          QString::fromUtf8("Durchgänge"), QStringLiteral("DNS1"),
                                          QStringLiteral("DNS2"), QString::fromUtf8("Einträge")});
    RunsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    RunsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    RunsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RunsTable->setTabKeyNavigation(false);
    RunsTable->verticalHeader()->hide();
    RunsTable->horizontalHeader()->setStretchLastSection(false);
    RunsTable->setTextElideMode(Qt::ElideMiddle);
    RunsTable->setWordWrap(false);
    RunsTable->setToolTip(
        QString::fromUtf8("Doppelklick oder Eingabetaste zeigt den Lauf im Ergebnisfenster."));
    connect(RunsTable, &QTableWidget::cellActivated, this, [this](int row, int) { openRun(row); });

    ChartButton = new QPushButton(QString::fromUtf8("&Diagramm speichern…"), this);
    ChartButton->setObjectName("ChartButton");
    CsvButton = new QPushButton(QString::fromUtf8("&Läufe speichern…"), this);
    CsvButton->setObjectName("CsvButton");
    CloseButton = new QPushButton(QString::fromUtf8("S&chließen"), this);
    CloseButton->setObjectName("CloseButton");
    connect(ChartButton, &QPushButton::clicked, this, &HistoryWindow::ChartButtonClick);
    connect(CsvButton, &QPushButton::clicked, this, &HistoryWindow::CsvButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);

    auto* top = new QHBoxLayout;
    top->addWidget(networkLabel);
    top->addWidget(NetworkChooser);
    top->addStretch();

    auto* chartSplit = new QSplitter(Qt::Horizontal, this);
    chartSplit->addWidget(ServerChooser);
    chartSplit->addWidget(HistoryChartView);
    chartSplit->setChildrenCollapsible(false);
    chartSplit->setSizes({280, 820});
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(chartSplit);
    split->addWidget(RunsTable);
    split->setChildrenCollapsible(false);
    split->setSizes({440, 220});

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ChartButton);
    buttons->addWidget(CsvButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(MessageLabel);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);

    setTabOrder(NetworkChooser, ServerChooser);
    setTabOrder(ServerChooser, RunsTable);
    setTabOrder(RunsTable, ChartButton);
    setTabOrder(ChartButton, CsvButton);
    setTabOrder(CsvButton, CloseButton);
}

HistoryWindow::~HistoryWindow() = default;

QChart* HistoryWindow::chart() const {
    return HistoryChartView->chart();
}

void HistoryWindow::showMessage(const QString& text) {
    MessageLabel->setText(text);
    MessageLabel->setVisible(!text.isEmpty());
}

std::unique_ptr<history::HistoryStore> HistoryWindow::openStore() {
    // Looking is no reason to start a history: without one there is nothing
    // to show.
    struct stat status {};
    if (::stat(historyFile_.c_str(), &status) != 0) {
        showMessage(QString::fromUtf8("Noch kein Lauf im Verlauf gespeichert (%1).")
                        .arg(QString::fromLocal8Bit(historyFile_)));
        return nullptr;
    }
    auto store = std::make_unique<history::HistoryStore>(historyFile_);
    if (const auto& aside = store->movedAside())
        showMessage(FromAnsi("Der Verlauf " + historyFile_ +
                             " war besch\xE4"
                             "digt und liegt jetzt unter " +
                             *aside + "; ein neuer ist angelegt."));
    return store;
}

void HistoryWindow::refresh() {
    showMessage({});
    const QString chosen = NetworkChooser->currentData().toString();
    std::vector<history::NetworkRuns> networks;
    try {
        if (const auto store = openStore())
            networks = store->networks();
    } catch (const std::exception& error) {
        showMessage(FromAnsi(error.what()));
    }
    filling_ = true;
    NetworkChooser->clear();
    for (const auto& network : networks) {
        const QString runs =
            QStringLiteral("%1 %2")
                .arg(network.runs)
                .arg(network.runs == 1 ? QStringLiteral("Lauf") : QString::fromUtf8("Läufe"));
        const QString ssid = QString::fromUtf8(network.ssid);
        const QString name = QString::fromStdString(network.name);
        NetworkChooser->addItem(ssid.isEmpty() || ssid == name
                                    ? QStringLiteral("%1 (%2)").arg(name, runs)
                                    : QStringLiteral("%1 (WLAN %2, %3)").arg(name, ssid, runs),
                                QString::fromStdString(network.id));
    }
    // The network preferred, else the one chosen before, else the one run
    // on last.
    const QString preferred = QString::fromStdString(preferred_);
    int at = NetworkChooser->findData(preferNext_ ? preferred : chosen);
    if (at < 0)
        at = NetworkChooser->findData(preferNext_ ? chosen : preferred);
    preferNext_ = false;
    NetworkChooser->setCurrentIndex(std::max(at, networks.empty() ? -1 : 0));
    filling_ = false;
    showNetwork();
}

void HistoryWindow::showNetwork() {
    runs_.clear();
    std::optional<history::RunRecord> newest;
    const std::string network = NetworkChooser->currentData().toString().toStdString();
    if (!network.empty()) {
        try {
            if (const auto store = openStore()) {
                runs_ = store->runs(network);
                if (!runs_.empty())
                    newest = store->run(runs_.front().id);
            }
        } catch (const std::exception& error) {
            showMessage(FromAnsi(error.what()));
        }
    }

    RunsTable->setRowCount(0);
    RunsTable->setRowCount(static_cast<int>(runs_.size()));
    for (int row = 0; row < static_cast<int>(runs_.size()); ++row) {
        const history::StoredRun& run = runs_[static_cast<std::size_t>(row)];
        const QStringList cells = {
            LocalStart(run.startedUtc),
            run.method == "dns" ? QStringLiteral("DNS-Abfrage") : QStringLiteral("ICMP-Echo"),
            RoundsCell(run),
            run.dns1.empty() ? QStringLiteral("–") : ShownText(run.dns1),
            run.dns2.empty() ? QStringLiteral("–") : ShownText(run.dns2),
            QString::number(run.entries)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setData(kRunRole, QVariant::fromValue<qlonglong>(run.id));
            if (column >= 3 && column <= 4)
                item->setToolTip(cells[column]);
            if (column == 5)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            RunsTable->setItem(row, column, item);
        }
    }
    RunsTable->resizeColumnsToContents();
    for (const int column : {3, 4})
        RunsTable->setColumnWidth(column, std::min(RunsTable->columnWidth(column), 240));
    ChartButton->setEnabled(!runs_.empty());
    CsvButton->setEnabled(!runs_.empty());

    dns1_ = newest ? newest->dns1 : std::string();
    dns2_ = newest ? newest->dns2 : std::string();
    fillServerChooser(newest);
    refillChart();
}

void HistoryWindow::fillServerChooser(const std::optional<history::RunRecord>& newest) {
    // The servers that answered in the newest run, fastest first (ties in
    // list order), the proposal's two at the top.
    std::vector<const nameserver::TestRunView::EntryResult*> answered;
    if (newest) {
        for (const auto& row : newest->entries) {
            if (row.status == Status::Answered)
                answered.push_back(&row);
        }
    }
    std::stable_sort(answered.begin(), answered.end(),
                     [](const auto* a, const auto* b) { return a->ms < b->ms; });
    const auto proposed = [this](const std::string& entry) {
        return !entry.empty() && (entry == dns1_ || entry == dns2_);
    };
    std::stable_partition(answered.begin(), answered.end(),
                          [&](const auto* row) { return proposed(row->entry); });
    // Ticks stay on servers still offered.
    std::vector<std::string> kept;
    for (const std::string& entry : ticked_) {
        if (!proposed(entry) && std::any_of(answered.begin(), answered.end(),
                                            [&](const auto* row) { return row->entry == entry; }))
            kept.push_back(entry);
    }
    ticked_ = std::move(kept);

    filling_ = true;
    ServerChooser->clear();
    for (const auto* row : answered) {
        const bool fixed = proposed(row->entry);
        const bool ticked =
            fixed || std::find(ticked_.begin(), ticked_.end(), row->entry) != ticked_.end();
        QString text = QStringLiteral("%1 (%2 ms)").arg(ShortEntry(row->entry)).arg(row->ms);
        if (fixed)
            text += row->entry == dns1_ ? QStringLiteral(" – DNS1") : QStringLiteral(" – DNS2");
        auto* item = new QListWidgetItem(text, ServerChooser);
        item->setData(kEntryRole, QByteArray::fromStdString(row->entry));
        item->setToolTip(ShownText(row->entry));
        item->setFlags(fixed ? Qt::ItemIsEnabled
                             : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
}

void HistoryWindow::serverTicked(QListWidgetItem* item) {
    if (filling_ || !(item->flags() & Qt::ItemIsUserCheckable))
        return;
    const std::string entry = item->data(kEntryRole).toByteArray().toStdString();
    const auto at = std::find(ticked_.begin(), ticked_.end(), entry);
    if (item->checkState() == Qt::Checked) {
        if (at != ticked_.end())
            return;
        if (static_cast<int>(ticked_.size()) >= kTickedServers) {
            filling_ = true;
            item->setCheckState(Qt::Unchecked);
            filling_ = false;
            showMessage(
                QString::fromUtf8("Höchstens acht weitere Server passen ins Diagramm; "
                                  "bitte zuerst einen anderen abwählen."));
            return;
        }
        ticked_.push_back(entry);
    } else {
        if (at == ticked_.end())
            return;
        ticked_.erase(at);
    }
    showMessage({});
    refillChart();
}

void HistoryWindow::refillChart() {
    charted_.clear();
    for (const std::string& entry : {dns1_, dns2_}) {
        if (!entry.empty() && std::find(charted_.begin(), charted_.end(), entry) == charted_.end())
            charted_.push_back(entry);
    }
    charted_.insert(charted_.end(), ticked_.begin(), ticked_.end());

    QChart& chart = *this->chart();
    chart.removeAllSeries();
    // The chart gives up an axis it no longer shows but does not delete it.
    for (QAbstractAxis* axis : chart.axes()) {
        chart.removeAxis(axis);
        delete axis;
    }
    chart.setTitle(charted_.empty() ? QStringLiteral("Keine Zeiten in diesem Netz")
                                    : QString::fromUtf8("Antwortzeit je Lauf (Median, "
                                                        "dazu niedrigste bis höchste)"));
    chart.legend()->setAlignment(Qt::AlignBottom);

    auto* time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("dd.MM. HH:mm"));
    time->setTitleText(QStringLiteral("Beginn des Laufs"));
    time->setTickCount(5);
    auto* ms = new QValueAxis;
    ms->setTitleText(QStringLiteral("ms"));
    ms->setLabelFormat(QStringLiteral("%.0f"));
    chart.addAxis(time, Qt::AlignBottom);
    chart.addAxis(ms, Qt::AlignLeft);

    std::vector<std::vector<history::ServerPoint>> points;
    const std::string network = NetworkChooser->currentData().toString().toStdString();
    try {
        if (!charted_.empty()) {
            if (const auto store = openStore()) {
                for (const std::string& entry : charted_)
                    points.push_back(store->points(entry, network));
            }
        }
    } catch (const std::exception& error) {
        showMessage(FromAnsi(error.what()));
        points.clear();
    }

    std::int64_t first = INT64_MAX, last = INT64_MIN;
    std::uint32_t highest = 0;
    for (std::size_t index = 0; index < points.size(); ++index) {
        const QColor colour = SeriesColour(index);
        auto* median = new QLineSeries;
        median->setName(ShortEntry(charted_[index]));
        median->setColor(colour);
        median->setPointsVisible(true);
        auto* lowest = new QLineSeries;
        auto* highestLine = new QLineSeries;
        for (const auto& point : points[index]) {
            if (point.status != Status::Answered)
                continue;  // a run without its time leaves a step in the line
            const qreal at = static_cast<qreal>(point.startedUtc) * 1000.0;
            median->append(at, point.ms);
            lowest->append(at, point.minMs);
            highestLine->append(at, point.maxMs);
            first = std::min(first, point.startedUtc);
            last = std::max(last, point.startedUtc);
            highest = std::max(highest, point.maxMs);
        }
        // The spread first, so that the median is drawn over it.
        auto* spread = new QAreaSeries(highestLine, lowest);
        // The boundary lines belong to the area, whatever Qt does with them.
        highestLine->setParent(spread);
        lowest->setParent(spread);
        spread->setName(kSpreadName);
        QColor fill = colour;
        fill.setAlpha(45);
        spread->setColor(fill);
        spread->setBorderColor(Qt::transparent);
        chart.addSeries(spread);
        chart.addSeries(median);
        for (QAbstractSeries* series :
             {static_cast<QAbstractSeries*>(spread), static_cast<QAbstractSeries*>(median)}) {
            series->attachAxis(time);
            series->attachAxis(ms);
        }
        // The legend names each server once, by its line.
        for (QLegendMarker* marker : chart.legend()->markers(spread))
            marker->setVisible(false);
    }
    if (first > last) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        first = now - 24 * 3600;
        last = now;
    } else if (first == last) {
        first -= 3600;  // one run: an hour either side
        last += 3600;
    }
    time->setRange(QDateTime::fromSecsSinceEpoch(first), QDateTime::fromSecsSinceEpoch(last));
    const double top = std::max<double>(highest, 1.0) * 1.1;
    const double step = RoundTickStep(top);
    ms->setRange(0, std::ceil(top / step) * step);
    ms->setTickInterval(step);
    ms->setTickType(QValueAxis::TicksDynamic);
}

void HistoryWindow::openRun(int row) {
    if (row < 0 || row >= static_cast<int>(runs_.size()))
        return;
    try {
        const auto store = openStore();
        const auto run = store ? store->run(runs_[static_cast<std::size_t>(row)].id)
                               : std::optional<history::RunRecord>();
        if (!run) {
            showMessage(QString::fromUtf8("Dieser Lauf ist nicht mehr im Verlauf."));
            return;
        }
        emit runOpened(ResultsOfStoredRun(*run));
    } catch (const std::exception& error) {
        showMessage(FromAnsi(error.what()));
    }
}

void HistoryWindow::save(const QString& title, const QString& name, const QString& filter,
                         const QString& suffix, const std::function<QByteArray()>& bytes,
                         const QString& what) {
    const auto file = saver_.ask(this, title, name, filter, suffix);
    if (!file)
        return;
    const QByteArray written = bytes();
    const auto why = saver_.write(
        *file, std::string_view(written.constData(), static_cast<std::size_t>(written.size())));
    showMessage(
        why ? QStringLiteral("%1 konnte nicht in %2 gespeichert werden: %3").arg(what, *file, *why)
            : QString());
}

void HistoryWindow::ChartButtonClick() {
    save(
        QStringLiteral("Diagramm speichern"), QStringLiteral("lumidra-verlauf.png"),
        QStringLiteral("PNG-Bilder (*.png);;Alle Dateien (*)"), QStringLiteral("png"),
        [this] {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            HistoryChartView->grab().save(&buffer, "PNG");
            return png;
        },
        QStringLiteral("Das Diagramm"));
}

void HistoryWindow::CsvButtonClick() {
    save(
        QString::fromUtf8("Läufe speichern"), QStringLiteral("lumidra-verlauf.csv"),
        QStringLiteral("CSV-Dateien (*.csv);;Alle Dateien (*)"), QStringLiteral("csv"),
        [this] { return QByteArray::fromStdString(history::RunsCsv(runs_)); },
        QString::fromUtf8("Die Läufe"));
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace ui
