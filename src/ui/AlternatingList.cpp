#include "ui/AlternatingList.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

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
        p->save();
        if (m_list->alternateRows()) {
            if (selected)
                p->fillRect(option.rect, AlternatingList::selectedColor());
            else if (index.row() % 2 == 0)
                p->fillRect(option.rect, m_list->alternateColor());
        }
        const QVariant check = index.data(Qt::CheckStateRole);
        if (check.isValid()) {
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

AlternatingList::AlternatingList(QWidget *parent) : QTableWidget(parent)
{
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
    setFrameShape(QFrame::StyledPanel);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
}

int AlternatingList::ListIndex() const
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QVariant AlternatingList::cellTag(int row, int column) const
{
    const QTableWidgetItem *it = item(row, column);
    return it ? it->data(TagRole) : QVariant();
}

void AlternatingList::setCellTag(int row, int column, const QVariant &tag)
{
    QTableWidgetItem *it = item(row, column);
    if (!it) {
        it = new QTableWidgetItem;
        setItem(row, column, it);
    }
    it->setData(TagRole, tag);
}

bool AlternatingList::offerClick(const QPoint &pos)
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !m_cellClick)
        return false;
    return m_cellClick(index.row(), index.column(), pos.x(), pos.y());
}

void AlternatingList::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && offerClick(event->position().toPoint())) {
        m_swallowRelease = true;
        event->accept();
        return;
    }
    m_swallowRelease = false;
    QTableWidget::mousePressEvent(event);
}

void AlternatingList::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_swallowRelease) {
        m_swallowRelease = false;
        event->accept();
        return;
    }
    QTableWidget::mouseReleaseEvent(event);
}

void AlternatingList::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The second press of a double click is a click too, and is handled like the first.
    if (event->button() == Qt::LeftButton && offerClick(pos)) {
        m_swallowRelease = true;
        event->accept();
    } else {
        QTableWidget::mouseDoubleClickEvent(event);
    }
    // Only a double click on the row that is selected opens it; one elsewhere does nothing.
    if (event->button() == Qt::LeftButton && index.isValid() && index.row() == ListIndex() && m_doubleClick)
        m_doubleClick();
}
