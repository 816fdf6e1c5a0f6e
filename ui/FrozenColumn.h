#pragma once

#include <QTableView>

namespace ui {

// A table's first column laid over the table itself, so that it stays in
// view when the table scrolls sideways: the rows' names stay beside their
// numbers. It shares the table's model and selection, scrolls up and down
// with it, and its header sorts the table.
class FrozenColumn : public QTableView {
    Q_OBJECT

public:
    explicit FrozenColumn(QTableView* table);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFirstColumnOnly();
    void place();

    QTableView* table_;
};

}  // namespace ui
