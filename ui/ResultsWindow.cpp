#include "ResultsWindow.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <stdexcept>

#include <QScreen>

#include "AnsiText.h"
#include "ErrorReport.h"
#include "FrozenColumn.h"
#include "ResultsChart.h"
#include "ResultsCsv.h"
#include "ResultsJson.h"
#include "ResultsModel.h"

namespace ui {

ResultsWindow::ResultsWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(new ResultsModel(this)),
      sorted_(new QSortFilterProxyModel(this)) {
    setObjectName("ResultsWindow");
    setWindowTitle(QStringLiteral("Ergebnisse"));
    // Wide enough for the table beside the chart, tall enough for the
    // chart's twenty rows.
    resize(1152, 740);

    sorted_->setSourceModel(model_);
    sorted_->setSortRole(ResultsModel::SortRole);

    NoticeLabel = new QLabel(this);
    NoticeLabel->setObjectName("NoticeLabel");
    NoticeLabel->setWordWrap(true);
    NoticeLabel->setTextFormat(Qt::PlainText);
    NoticeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    NoticeLabel->hide();

    ConfidenceLabel = new QLabel(this);
    ConfidenceLabel->setObjectName("ConfidenceLabel");
    ConfidenceLabel->setWordWrap(true);
    ConfidenceLabel->setTextFormat(Qt::PlainText);
    ConfidenceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ConfidenceLabel->hide();

    ResultsTable = new QTableView(this);
    ResultsTable->setObjectName("ResultsTable");
    ResultsTable->setModel(sorted_);
    ResultsTable->setSortingEnabled(true);
    ResultsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    ResultsTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ResultsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ResultsTable->setTabKeyNavigation(false);  // Tab moves on to the buttons
    ResultsTable->verticalHeader()->hide();
    ResultsTable->horizontalHeader()->setStretchLastSection(true);
    ResultsTable->setTextElideMode(Qt::ElideMiddle);
    ResultsTable->setWordWrap(false);
    // The server stays in view when the table scrolls sideways.
    FrozenServerColumn = new FrozenColumn(ResultsTable);
    FrozenServerColumn->setObjectName("FrozenServerColumn");
    // The view's own Ctrl+C copies one cell; whole rows are what people paste.
    ResultsTable->installEventFilter(this);

    ResultsChartView = new QChartView(new QChart, this);
    ResultsChartView->setObjectName("ResultsChart");
    ResultsChartView->setRenderHint(QPainter::Antialiasing);
    ResultsChartView->setFocusPolicy(Qt::NoFocus);
    ResultsChartView->setMinimumWidth(360);
    ResultsChartView->installEventFilter(this);

    Split = new QSplitter(Qt::Horizontal, this);
    Split->addWidget(ResultsTable);
    Split->addWidget(ResultsChartView);
    Split->setChildrenCollapsible(false);
    Split->setSizes({470, 490});

    SaveButton = new QPushButton(QString::fromUtf8("&Speichern…"), this);
    SaveButton->setObjectName("SaveButton");
    CloseButton = new QPushButton(QString::fromUtf8("S&chließen"), this);
    CloseButton->setObjectName("CloseButton");
    connect(SaveButton, &QPushButton::clicked, this, &ResultsWindow::SaveButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(SaveButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NoticeLabel);
    layout->addWidget(ConfidenceLabel);
    layout->addWidget(Split, 1);
    layout->addLayout(buttons);

    setTabOrder(ResultsTable, SaveButton);
    setTabOrder(SaveButton, CloseButton);

    // The headers sort by mouse; Ctrl+1 to Ctrl+9 sort by keyboard by the
    // first to ninth column shown, the same key again in the other direction.
    for (int shown = 0; shown < 9; ++shown) {
        auto* sortKey = new QShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + shown)), this);
        connect(sortKey, &QShortcut::activated, this, [this, shown] {
            int left = shown;
            for (int column = 0; column < ResultsModel::ColumnCount; ++column) {
                if (!ResultsTable->isColumnHidden(column) && left-- == 0)
                    return sortBy(column);
            }
        });
    }
}

void ResultsWindow::sortBy(int column) {
    const QHeaderView* header = ResultsTable->horizontalHeader();
    const bool again = header->sortIndicatorSection() == column;
    const Qt::SortOrder order = again && header->sortIndicatorOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    ResultsTable->sortByColumn(column, order);
}

ResultsWindow::~ResultsWindow() = default;

QChart* ResultsWindow::chart() const {
    return ResultsChartView->chart();
}

void ResultsWindow::setResults(const RunResults& results) {
    setWindowTitle(QStringLiteral("Ergebnisse des %1").arg(results.runName()));
    QStringList notices;
    for (const std::string& notice : results.notices)
        notices << ShownText(notice);
    NoticeLabel->setText(notices.join(QLatin1Char('\n')));
    NoticeLabel->setVisible(!notices.isEmpty());
    // How sure the ranking is, and under it what the earlier runs on this
    // network say of it.
    QStringList statements;
    if (!results.confidence().empty())
        statements << ShownText(results.confidence());
    if (results.summary.history)
        statements << ShownText(results.summary.history->line);
    ConfidenceLabel->setText(statements.join(QLatin1Char('\n')));
    ConfidenceLabel->setVisible(!statements.isEmpty());
    model_->setResults(results);
    ResultsTable->sortByColumn(ResultsModel::Time, Qt::AscendingOrder);
    // Columns that no row fills (the list's details of a list from a file,
    // the connection times of a UDP run) take no room.
    for (int column = 0; column < model_->columnCount(); ++column) {
        bool filled = column == ResultsModel::Server || column == ResultsModel::Status ||
                      column == ResultsModel::Time;
        for (int row = 0; !filled && row < model_->rowCount(); ++row)
            filled = !model_->index(row, column).data().toString().isEmpty();
        ResultsTable->setColumnHidden(column, !filled);
    }
    ResultsTable->resizeColumnsToContents();
    // A long entry (a DoH URL, a DNS stamp) or reason is shortened in its
    // middle, whole in the tooltip, so that the times stay in view.
    constexpr int kServerWidth = 250;
    constexpr int kReasonWidth = 220;
    for (const auto& [column, widest] :
         {std::pair{ResultsModel::Server, kServerWidth}, {ResultsModel::Reason, kReasonWidth}}) {
        if (ResultsTable->columnWidth(column) > widest)
            ResultsTable->setColumnWidth(column, widest);
    }
    if (!sized_)
        openWideEnough();
    chartedBars_ = -1;
    refillChart();
    if (sorted_->rowCount() > 0)
        ResultsTable->setCurrentIndex(sorted_->index(0, 0));
}

void ResultsWindow::openWideEnough() {
    sized_ = true;
    int tableWidth = 2 * ResultsTable->frameWidth() + 24;  // and a scroll bar
    for (int column = 0; column < model_->columnCount(); ++column) {
        if (!ResultsTable->isColumnHidden(column))
            tableWidth += ResultsTable->columnWidth(column);
    }
    int wanted = tableWidth + kChartWidth + 40;
    if (const QScreen* screen = this->screen())
        wanted = std::min(wanted, screen->availableGeometry().width() * 9 / 10);
    if (wanted > width())
        resize(wanted, height());
    placeChart();
}

void ResultsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChart();
}

void ResultsWindow::placeChart() {
    // Beside the table where the window leaves the table room for its
    // times and the chart for its labels; below it otherwise.
    constexpr int kSideBySide = 1000;
    const Qt::Orientation wanted = width() >= kSideBySide ? Qt::Horizontal : Qt::Vertical;
    if (Split->orientation() == wanted && placedFor_ == width())
        return;
    placedFor_ = width();
    Split->setOrientation(wanted);
    if (wanted == Qt::Horizontal)
        Split->setSizes({std::max(width() - kChartWidth, 300), kChartWidth});
    else
        // The chart's rows need their labels' height; the splitter shares
        // its height out in this proportion.
        Split->setSizes({1000, 2000});
}

QString ResultsWindow::selectedRowsText() const {
    QList<int> rows;
    for (const QModelIndex& index : ResultsTable->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty())
        return {};
    // The header line first, so that the columns can be told apart where
    // the text is pasted.
    QStringList header;
    for (int column = 0; column < sorted_->columnCount(); ++column) {
        if (!ResultsTable->isColumnHidden(column))
            header << sorted_->headerData(column, Qt::Horizontal).toString();
    }
    QString text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < sorted_->columnCount(); ++column) {
            if (!ResultsTable->isColumnHidden(column))
                cells << sorted_->index(row, column).data().toString();
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void ResultsWindow::copySelection() const {
    const QString text = selectedRowsText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void ResultsWindow::SaveButtonClick() {
    const auto file = saver_.ask(
        this, QStringLiteral("Ergebnisse speichern"), QStringLiteral("lumidra-ergebnisse.csv"),
        QStringLiteral("CSV-Dateien (*.csv);;JSON-Dateien (*.json);;Alle Dateien (*)"),
        QStringLiteral("csv"), [](QFileDialog& dialog) {
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                             [&dialog](const QString& filter) {
                                 dialog.setDefaultSuffix(filter.contains(QStringLiteral("*.json"))
                                                             ? QStringLiteral("json")
                                                             : QStringLiteral("csv"));
                             });
        });
    if (!file)
        return;
    RunReportingErrors(this, [&] {
        // The command line's formats: JSON for a ".json" file, else CSV.
        const RunResults& results = model_->results();
        const std::string text = file->endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)
                                     ? nameserver::ResultsJson(results.summary, results.entries)
                                     : nameserver::ResultsCsv(results.entries);
        if (const auto why = saver_.write(*file, text))
            throw std::runtime_error(
                QStringLiteral("Die Ergebnisse konnten nicht in %1 gespeichert werden: %2")
                    .arg(*file, *why)
                    .toLocal8Bit()
                    .toStdString());
    });
}

namespace {

int ChartRows(int chartHeight) {
    // What a chart of that height holds, with its title, time axis and
    // legend, at rows high enough for a label: the axis cuts a label that
    // is taller than its row down to "…".
    constexpr int kFrame = 150;
    constexpr int kRow = 24;
    return std::clamp((chartHeight - kFrame) / kRow, 3, kChartedServers);
}

}  // namespace

void ResultsWindow::refillChart() {
    const int rows = ChartRows(ResultsChartView->height());
    if (rows == chartedBars_)
        return;
    chartedBars_ = rows;
    FillResultsChart(*chart(), FastestBars(model_->results(), rows));
}

bool ResultsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ResultsChartView && event->type() == QEvent::Resize)
        refillChart();
    if (watched == ResultsTable && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ResultsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace ui
