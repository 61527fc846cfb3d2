#pragma once

#include <QColor>
#include <QList>
#include <QTableView>

#include <functional>
#include <vector>

// The message list: a table view whose even rows are tinted and whose selected row is dark blue
// with bold white text. Clicks are offered to a cell-click handler first; when it returns true the
// list does nothing more with the click (no selection, no check box change). The check boxes of
// column 0 only show a state: nothing in the list changes them. Choosing a row never scrolls the
// list sideways; the Left and Right keys do, a column at a time, so every column can be brought
// into view without a mouse.
//
// Columns can be fitted to their text: each such column is as wide as the larger of its reset
// width and the widest text of its cells plus three pixels, measured in bold, the font of the
// selected row, so that a row fits when it is selected and the widths stay put when the
// selection moves. Cells are measured when their row is first in view and kept until the row
// changes, so a list of any length costs the same to fill.
class AlternatingList : public QTableView
{
    Q_OBJECT
public:
    explicit AlternatingList(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;

    int rowCount() const;
    int columnCount() const;
    // The selected row, -1 when none.
    int ListIndex() const;

    // (row, column, x, y) of a press on a cell; true: the list leaves the click alone.
    void setCellClickHandler(std::function<bool(int, int, int, int)> handler) { m_cellClick = std::move(handler); }
    // A double click on the selected row.
    void setDoubleClickHandler(std::function<void()> handler) { m_doubleClick = std::move(handler); }

    // The reset width of each column fitted to its text; a negative width leaves that column as
    // it is.
    void setFittedColumns(const QList<int> &resetWidths);
    // Sets each fitted column to the larger of its reset width and its widest text, after
    // measuring the rows in view that were not measured yet.
    void fitColumns();

    bool alternateRows() const { return m_alternateRows; }
    QColor alternateColor() const { return m_alternateColor; }
    static QColor selectedColor() { return QColor(30, 30, 100); }

    // Only ever vertically: the columns stay where the user scrolled them.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Scrolls sideways so that the next column to the right (step 1) or left (step -1) of the
    // leftmost one in view starts at the left edge, as far as the scroll bar goes.
    void scrollByColumn(int step);
    // True when the handler took the press at pos.
    bool offerClick(const QPoint &pos);
    // Forgets the measured widths of rows first..last (they changed).
    void forgetRows(int first, int last);
    void forgetAll();
    int measure(int row, int column) const;

    std::function<bool(int, int, int, int)> m_cellClick;
    std::function<void()> m_doubleClick;
    bool m_alternateRows = true;
    QColor m_alternateColor{0xED, 0xF3, 0xFF};
    bool m_swallowRelease = false;

    QList<int> m_resetWidths;
    // Per row and fitted column (m_resetWidths.size() per row): the measured width, or -1 when
    // the row was not measured since it last changed.
    std::vector<int> m_widths;
    // The widest measured text per column; recounted from m_widths when a measured row changed
    // or went away.
    QList<int> m_widest;
    bool m_widestStale = false;
};
