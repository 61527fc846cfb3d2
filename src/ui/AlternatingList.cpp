/*
 * Draws a table whose rows are selected whole, keeps its fitted columns wide enough for their
 * text, and offers left presses to a handler before the view acts on them. The fitting rests on
 * m_widths, a flat row-by-row record of measured widths kept in step with the model's signals, and
 * on m_widest, the largest width per column. A model change only updates these records; columns
 * are resized when fitColumns runs, on scrolling, on a font change or when the owner calls it.
 * setFittedColumns decides how many entries each row takes, so calling it discards all
 * measurements.
 */
#include "ui/AlternatingList.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Paints every cell itself: the row background (tint for even rows, dark blue for the selected
// row), then the check box of column 0 or the cell's text, bold and white in the selected row.
class RowDelegate : public QStyledItemDelegate
{
public:
    explicit RowDelegate(AlternatingList *list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        // The font, pen and clip set below must not carry over into the next cell drawn with the
        // same painter.
        p->save();
        if (m_list->alternateRows()) {
            if (selected)
                p->fillRect(option.rect, AlternatingList::selectedColor());
            else if (index.row() % 2 == 0)
                p->fillRect(option.rect, m_list->alternateColor());
        }
        const QVariant check = index.data(Qt::CheckStateRole);
        if (check.isValid()) {
            // A copy, since option is constant and its state and rectangle must change. Without
            // the selected and focus flags the box looks the same in every row.
            QStyleOptionViewItem box(option);
            box.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
            box.state |= check.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
            const QStyle *style = m_list->style();
            const QSize size(style->pixelMetric(QStyle::PM_IndicatorWidth, &box, m_list),
                             style->pixelMetric(QStyle::PM_IndicatorHeight, &box, m_list));
            box.rect = QStyle::alignedRect(option.direction, Qt::AlignCenter, size, option.rect);
            style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, p, m_list);
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            QFont f = option.font;
            f.setBold(selected);
            p->setFont(f);
            p->setPen(selected ? Qt::white : Qt::black);
            const QVariant align = index.data(Qt::TextAlignmentRole);
            // Only the horizontal part of the model's alignment counts, because the text is always
            // centred vertically. A cell without an alignment is set left.
            const int h = align.isValid() ? (align.toInt() & Qt::AlignHorizontal_Mask) : int(Qt::AlignLeft);
            // The column widths leave three pixels beside the widest text, so the text sits one
            // pixel in from the cell's edge and is clipped, not shortened, when it is wider.
            p->setClipRect(option.rect);
            p->drawText(option.rect.adjusted(1, 0, -2, 0), h | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        p->restore();
    }

    // The check boxes only show a state: neither a click nor the space bar changes them.
    bool editorEvent(QEvent *, QAbstractItemModel *, const QStyleOptionViewItem &, const QModelIndex &) override
    {
        return false;
    }

private:
    AlternatingList *m_list;
};

} // namespace

AlternatingList::AlternatingList(QWidget *parent) : QTableView(parent)
{
    // setItemDelegate does not take ownership; the delegate is freed with the list because the
    // list is its parent.
    setItemDelegate(new RowDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Sideways by pixels: fully to the right, the last column ends at the right edge.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::StyledPanel);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    // Rows scrolled into view are measured for the column widths.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_resetWidths.isEmpty())
            fitColumns();
    });
}

// Follows the new model's signals so that the entries of m_widths keep matching its rows. The base
// class gets the model first, because forgetAll sizes the record through model(). With a null
// model the record is left empty and nothing is connected.
void AlternatingList::setModel(QAbstractItemModel *newModel)
{
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    QTableView::setModel(newModel);
    forgetAll();
    if (!newModel)
        return;
    // Read at each signal, not once here, since setFittedColumns may change the entries per row
    // after the model is set.
    const auto stride = [this] { return static_cast<std::size_t>(m_resetWidths.size()); };
    connect(
        newModel, &QAbstractItemModel::rowsInserted, this, [this, stride](const QModelIndex &, int first, int last) {
            // The record is too short to hold the rows before the new ones, so it is out of step.
            // It is rebuilt from the model, which already counts the new rows.
            if (m_widths.size() < static_cast<std::size_t>(first) * stride())
                return forgetAll();
            // With 5 entries per row, inserting rows 2 to 3 puts ten entries of -1 at offset 10.
            // No measured width is lost, so m_widest stays right.
            m_widths.insert(m_widths.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * stride()),
                            static_cast<std::size_t>(last - first + 1) * stride(), -1);
        });
    connect(newModel, &QAbstractItemModel::rowsRemoved, this, [this, stride](const QModelIndex &, int first, int last) {
        const auto at = [&](int row) {
            return m_widths.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * stride());
        };
        if (m_widths.size() < static_cast<std::size_t>(last + 1) * stride())
            return forgetAll();
        // With 5 entries per row, removing rows 2 to 3 erases entries 10 to 19. One of them may
        // have been the widest of its column, hence the recount.
        m_widths.erase(at(first), at(last + 1));
        m_widestStale = true;
    });
    connect(newModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                // The whole row is forgotten, whichever of its columns changed. The new text is
                // measured by the next fitColumns that finds the row in view.
                forgetRows(topLeft.row(), bottomRight.row());
            });
    // After a reset, a new layout or a move, a row number may stand for another row, so no stored
    // width can be kept.
    connect(newModel, &QAbstractItemModel::modelReset, this, &AlternatingList::forgetAll);
    connect(newModel, &QAbstractItemModel::layoutChanged, this, &AlternatingList::forgetAll);
    connect(newModel, &QAbstractItemModel::rowsMoved, this, &AlternatingList::forgetAll);
}

int AlternatingList::rowCount() const
{
    return model() ? model()->rowCount() : 0;
}

int AlternatingList::columnCount() const
{
    return model() ? model()->columnCount() : 0;
}

int AlternatingList::ListIndex() const
{
    // The selection counts here, not the current index. There is no selection model to ask before
    // a model is set.
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// ---- Column widths ---------------------------------------------------------------------------------

void AlternatingList::setFittedColumns(const QList<int> &resetWidths)
{
    m_resetWidths = resetWidths;
    forgetAll();
}

void AlternatingList::forgetAll()
{
    // Columns with a negative reset width get entries too, which keeps the offset at row * stride
    // + column; theirs stay at -1.
    m_widths.assign(static_cast<std::size_t>(rowCount()) * static_cast<std::size_t>(m_resetWidths.size()), -1);
    m_widest = QList<int>(m_resetWidths.size(), 0);
    m_widestStale = false;
}

void AlternatingList::forgetRows(int first, int last)
{
    const auto stride = static_cast<std::size_t>(m_resetWidths.size());
    for (std::size_t i = static_cast<std::size_t>(first) * stride;
         i < static_cast<std::size_t>(last + 1) * stride && i < m_widths.size(); ++i) {
        // Only a measured entry can have set the column's maximum, so a row that was never in view
        // causes no recount.
        if (m_widths[i] >= 0) {
            m_widths[i] = -1;
            m_widestStale = true;
        }
    }
}

int AlternatingList::measure(int row, int column) const
{
    // Any row may be selected and drawn bold: measured bold, it fits then, and choosing another
    // row changes no width.
    QFont f = font();
    f.setBold(true);
    const QString text = model()->index(row, column).data(Qt::DisplayRole).toString();
    // The fraction is cut off after the margin is added: an advance of 57.6 gives 60. An empty
    // text gives 3, so a measured entry is never mistaken for the -1 of an unmeasured one.
    return static_cast<int>(QFontMetricsF(f).horizontalAdvance(text) + 3.0);
}

void AlternatingList::fitColumns()
{
    const int columns = static_cast<int>(m_resetWidths.size());
    const int rows = rowCount();
    const auto stride = static_cast<std::size_t>(columns);
    // The loops below index m_widths by row and column, so its size must match the model exactly.
    if (m_widths.size() != static_cast<std::size_t>(rows) * stride)
        forgetAll();
    // The rows in view: from the top row as far as the list's height could show.
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    // rowAt gives -1 when no row lies at the top edge, as in an empty list. There, last becomes -1
    // and nothing is measured.
    const int first = std::max(0, rowAt(0));
    // One row more than fits, for a row cut off at the bottom. With first 40, a height of 300 and
    // rows of 20, last is 40 + 15 + 1 = 56, or the final row if that comes sooner.
    const int last = std::min(rows - 1, first + std::max(height(), viewport()->height()) / rowHeight + 1);
    for (int r = first; r <= last; ++r) {
        for (int c = 0; c < columns; ++c) {
            int &width = m_widths[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)];
            if (m_resetWidths[c] < 0 || width >= 0)
                continue;
            width = measure(r, c);
            m_widest[c] = std::max(m_widest[c], width);
        }
    }
    // Measuring alone can only raise a maximum; lowering one takes this pass over all entries. It
    // comes after the measuring so that new widths count, and entries of -1 never exceed the 0 it
    // starts from.
    if (m_widestStale) {
        m_widest.fill(0);
        for (std::size_t i = 0; i < m_widths.size(); ++i) {
            // The remainder is the column: with 5 entries per row, entry 7 belongs to row 1,
            // column 2.
            int &widest = m_widest[static_cast<int>(i % stride)];
            widest = std::max(widest, m_widths[i]);
        }
        m_widestStale = false;
    }
    for (int c = 0; c < columns; ++c) {
        if (m_resetWidths[c] < 0)
            continue;
        const int width = std::max(m_resetWidths[c], m_widest[c]);
        if (columnWidth(c) != width)
            setColumnWidth(c, width);
    }
}

void AlternatingList::keyPressEvent(QKeyEvent *event)
{
    // Rows are chosen whole: Left and Right move the view, not a current cell.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        // Arrow keys may carry the keypad modifier, so it is let through above. With Shift, Ctrl
        // or Alt held, the base class handles the key.
        if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) {
            scrollByColumn(event->key() == Qt::Key_Right ? 1 : -1);
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

// With columns starting at 0, 20, 50 and 150 and the view at 30, a step right goes to 50 and a
// step left to 20. If no column starts further right, the target is the end of the scroll bar.
void AlternatingList::scrollByColumn(int step)
{
    QScrollBar *bar = horizontalScrollBar();
    const QHeaderView *header = horizontalHeader();
    const int at = bar->value();
    int target = step > 0 ? bar->maximum() : 0;
    // The column starts in content coordinates, in visual order.
    for (int v = 0; v < header->count(); ++v) {
        const int start = header->sectionPosition(header->logicalIndex(v));
        if (step > 0 && start > at) {
            target = start;
            break;
        }
        // No break here: the starts ascend, so the last one below the present position is the
        // nearest.
        if (step < 0 && start < at)
            target = start;
    }
    bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
}

void AlternatingList::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange && !m_resetWidths.isEmpty()) {
        // Widths measured in another font are of no use.
        forgetAll();
        // Fitted at once, as a font change by itself brings neither a scroll nor a refill that
        // would do it.
        fitColumns();
    }
}

void AlternatingList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // The base class may scroll both ways to show the cell, so the sideways position is put back
    // afterwards.
    const int sideways = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(sideways);
}

// ---- Clicks ----------------------------------------------------------------------------------------

bool AlternatingList::offerClick(const QPoint &pos)
{
    // Empty space below or beside the cells is not offered, and without a handler nothing is
    // taken; the base class then handles the press.
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !m_cellClick)
        return false;
    return m_cellClick(index.row(), index.column(), pos.x(), pos.y());
}

void AlternatingList::mousePressEvent(QMouseEvent *event)
{
    // A press the handler takes never reaches the base class, so its release must be held back as
    // well. Other buttons go straight to the base class.
    if (event->button() == Qt::LeftButton && offerClick(event->position().toPoint())) {
        m_swallowRelease = true;
        event->accept();
        return;
    }
    // Clears a mark left by a taken press whose release never arrived, so that this press keeps
    // its own release.
    m_swallowRelease = false;
    QTableView::mousePressEvent(event);
}

void AlternatingList::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_swallowRelease) {
        m_swallowRelease = false;
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

// The row is opened whether or not the handler took the press, so a double click on a cell it
// claims still opens a selected row. The comparison comes last, after any selection change the
// press made.
void AlternatingList::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The second press of a double click is a click too, and is handled like the first.
    if (event->button() == Qt::LeftButton && offerClick(pos)) {
        m_swallowRelease = true;
        event->accept();
    } else {
        QTableView::mouseDoubleClickEvent(event);
    }
    // Only a double click on the row that is selected opens it; one elsewhere does nothing.
    if (event->button() == Qt::LeftButton && index.isValid() && index.row() == ListIndex() && m_doubleClick)
        m_doubleClick();
}
