/*
 * Lays a second QTableView over the left edge of a table so that column 0 stays in view while the
 * rest scrolls sideways. Both views share the model and the selection, and signals keep their
 * vertical scrolling, first-column width and sort indicator in step. Sorting itself is left to the
 * table. place() aligns the overlay and runs again after resizes and changes of the model's
 * layout.
 */
#include "FrozenColumn.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>

namespace ui {

FrozenColumn::FrozenColumn(QTableView* table) : QTableView(table), table_(table) {
    setModel(table->model());
    // Comes after setModel(), which gives the view a selection model of its own; sharing the
    // table's makes a selection in either view show in both.
    setSelectionModel(table->selectionModel());
    setSelectionBehavior(table->selectionBehavior());
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(table->textElideMode());
    setWordWrap(table->wordWrap());
    setFocusPolicy(Qt::NoFocus);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSortIndicatorShown(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both scroll by pixels, so that their rows stay side by side.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    table->viewport()->stackUnder(this);

    // The two connections do not loop: a scroll bar emits valueChanged only when its value really
    // changes.
    connect(table->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, table->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) {
                if (section == 0) {
                    setColumnWidth(0, size);
                    place();
                }
            });
    // A click on this header sorts the table, the same column again the
    // other way; the table's indicator shows here too.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, table_, [this](int section) {
        const QHeaderView* header = table_->horizontalHeader();
        // Repeated clicks on a column not yet sorted give ascending, descending, ascending. The
        // state is read from the table's header, not from this one.
        const bool again = header->sortIndicatorSection() == section &&
                           header->sortIndicatorOrder() == Qt::AscendingOrder;
        table_->sortByColumn(section, again ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    // Only the indicator: nothing here may answer its change.
    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                const QSignalBlocker quiet(horizontalHeader());
                horizontalHeader()->setSortIndicator(section, order);
                horizontalHeader()->viewport()->update();
            });
    connect(model(), &QAbstractItemModel::modelReset, this, &FrozenColumn::showFirstColumnOnly);
    connect(model(), &QAbstractItemModel::layoutChanged, this, &FrozenColumn::place);
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);
    showFirstColumnOnly();
}

void FrozenColumn::showFirstColumnOnly() {
    for (int column = 1; column < model()->columnCount(); ++column)
        setColumnHidden(column, true);
    setColumnWidth(0, table_->columnWidth(0));
    place();
}

void FrozenColumn::place() {
    // In the table's coordinates: with a frame of 1, a row header 30 wide, a column header 25
    // high, a first column of 120 and a viewport 400 high, the overlay sits at (31, 1) and
    // measures 120 by 425.
    setGeometry(table_->frameWidth() + table_->verticalHeader()->width(), table_->frameWidth(),
                table_->columnWidth(0),
                table_->viewport()->height() + table_->horizontalHeader()->height());
    verticalScrollBar()->setValue(table_->verticalScrollBar()->value());
}

bool FrozenColumn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize)
        place();
    return QTableView::eventFilter(watched, event);
}

}  // namespace ui
