#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "FileSaver.h"
#include "RunResults.h"

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QTableView;

namespace ui {

class FrozenColumn;
class ResultsModel;

// The last run's results at a glance, beside the main window: a table that
// sorts by any column (by time at first, answered servers first), a bar chart
// of the fastest servers with DNS1 and DNS2 marked, and "Speichern…" for the
// command line's CSV.
class ResultsWindow : public QWidget {
    Q_OBJECT

public:
    explicit ResultsWindow(QWidget* parent = nullptr);
    ~ResultsWindow() override;

    // Shows `results`, sorted by time again.
    void setResults(const RunResults& results);

    // The selected rows as the view shows them: cells separated by tabs, rows
    // ending in a line feed.
    QString selectedRowsText() const;

    // Lets tests answer the file dialog: the chosen file, or nothing for
    // "Abbrechen".
    void setSaveAnswerForTesting(FileSaver::Answer answer) {
        saver_.setAnswerForTesting(std::move(answer));
    }

    QLabel* NoticeLabel;      // the run's warnings; hidden when it has none
    QLabel* ConfidenceLabel;  // how sure the ranking is; hidden after one round
    QTableView* ResultsTable;
    FrozenColumn* FrozenServerColumn;  // the server column, kept in view
    QSplitter* Split;
    QChartView* ResultsChartView;
    QPushButton* SaveButton;
    QPushButton* CloseButton;

    ResultsModel* model() const { return model_; }
    QSortFilterProxyModel* sortedModel() const { return sorted_; }
    QChart* chart() const;

    // Sorts by `column`, ascending, or descending when it is sorted by it
    // ascending already.
    void sortBy(int column);

public slots:
    void SaveButtonClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Narrow, the chart goes below the table, so that both keep their room.
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeChart();
    static constexpr int kChartWidth = 420;  // the chart's share beside the table
    // Charts as many of the fastest servers as rows fit the chart's height.
    void refillChart();
    int chartedBars_ = -1;
    int placedFor_ = -1;  // the width the chart was placed for
    void copySelection() const;
    // The first results decide the window's width: every shown column and
    // the chart, as far as the screen allows.
    void openWideEnough();

    ResultsModel* model_;
    QSortFilterProxyModel* sorted_;
    FileSaver saver_;
    bool sized_ = false;
};

}  // namespace ui
